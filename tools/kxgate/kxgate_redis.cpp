/*
 * Implements the blocking Redis connection in one of two modes: a plain hiredis context, or a
 * socket carrying an OpenSSL session whose bytes a hiredis reader parses. Each public call first
 * runs ensure(), which connects lazily and sends AUTH when a password is configured. It then
 * writes the whole pipeline with send or sendFormatted, and reads one reply per command with
 * receive. Any failure goes through fail(), which records the message and drops every handle, so
 * the next call reconnects from scratch. A non-null context_ means plain mode, a non-null ssl_
 * means TLS mode, and both null means disconnected.
 */
#include "kxgate_redis.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kxgate {
namespace {

// Replies of blocking reads come within their BLOCK time; 10 s is a dead link.
constexpr timeval kIoTimeout{10, 0};

// Reports only the oldest queued OpenSSL error and clears the rest; an empty queue is reported as
// a closed or timed-out link.
std::string sslError() {
  const unsigned long code = ERR_get_error();
  if (code == 0) return "connection closed or timed out";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

// The pointers refer to the strings inside `args`, so `args` must stay alive while argv is used;
// lengths are appended to `lens` in the same order.
std::vector<const char*> argvOf(const Args& args, std::vector<size_t>* lens) {
  std::vector<const char*> argv;
  for (const std::string& a : args) {
    argv.push_back(a.data());
    lens->push_back(a.size());
  }
  return argv;
}

}  // namespace

Redis::Redis(const Config& config) : config_(config) {}

Redis::~Redis() { drop(); }

// Each pointer is reset after freeing, so this may run repeatedly, from the destructor and from
// fail(). The socket is closed here as well as in SSL_free, because SSL_set_fd does not hand over
// the descriptor.
void Redis::drop() {
  if (context_) redisFree(context_);
  context_ = nullptr;
  if (ssl_) SSL_free(ssl_);
  ssl_ = nullptr;
  if (tlsContext_) SSL_CTX_free(tlsContext_);
  tlsContext_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (reader_) redisReaderFree(reader_);
  reader_ = nullptr;
}

// Returns false so callers can write `return fail(...)`; error_ is set before the drop and
// survives it.
bool Redis::fail(const std::string& what) {
  error_ = what;
  drop();
  return false;
}

// A live handle counts as connected without any check, so a dead link shows up only when a later
// send or receive fails.
bool Redis::ensure() {
  if (context_ || ssl_) return true;
  if (!(config_.redisTls ? connectTls() : connectPlain())) return false;
  if (!config_.redisPassword.empty()) {
    // command() calls ensure() again, which returns at once because a handle now exists.
    Reply r = command({"AUTH", config_.redisPassword});
    if (!r) return false;
    if (r->type == REDIS_REPLY_ERROR) return fail(std::string("AUTH refused: ") + r->str);
  }
  return true;
}

bool Redis::connectPlain() {
  // These 5 s bound only the TCP connect; kIoTimeout then bounds each read and write.
  const timeval timeout{5, 0};
  context_ = redisConnectWithTimeout(config_.redisHost.c_str(), config_.redisPort, timeout);
  if (!context_ || context_->err) return fail(context_ ? context_->errstr : "out of memory");
  redisSetTimeout(context_, kIoTimeout);
  return true;
}

bool Redis::connectTls() {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(config_.redisPort);
  if (const int e = ::getaddrinfo(config_.redisHost.c_str(), port.c_str(), &hints, &found); e != 0) {
    return fail(config_.redisHost + ": " + gai_strerror(e));
  }
  // Tries the resolved addresses in order; the first successful connect leaves fd_ >= 0, which
  // ends the loop.
  for (addrinfo* a = found; a && fd_ < 0; a = a->ai_next) {
    fd_ = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd_ < 0) continue;
    // The send timeout bounds connect() too.
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &kIoTimeout, sizeof kIoTimeout);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &kIoTimeout, sizeof kIoTimeout);
    if (::connect(fd_, a->ai_addr, a->ai_addrlen) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd_ < 0) return fail("cannot connect to " + config_.redisHost + ":" + port);

  tlsContext_ = SSL_CTX_new(TLS_client_method());
  if (!tlsContext_) return fail(sslError());
  SSL_CTX_set_min_proto_version(tlsContext_, TLS1_2_VERSION);
  // With SSL_VERIFY_PEER, the handshake fails unless the server's chain verifies against the CAs
  // loaded below.
  SSL_CTX_set_verify(tlsContext_, SSL_VERIFY_PEER, nullptr);
  const bool trusted = config_.redisTlsCaFile.empty()
                           ? SSL_CTX_set_default_verify_paths(tlsContext_) == 1
                           : SSL_CTX_load_verify_locations(tlsContext_, config_.redisTlsCaFile.c_str(), nullptr) == 1;
  if (!trusted) return fail("cannot load the CA certificates: " + sslError());
  // A client certificate is optional; the key file is read only when a certificate file is given.
  if (!config_.redisTlsCertFile.empty() &&
      (SSL_CTX_use_certificate_chain_file(tlsContext_, config_.redisTlsCertFile.c_str()) != 1 ||
       SSL_CTX_use_PrivateKey_file(tlsContext_, config_.redisTlsKeyFile.c_str(), SSL_FILETYPE_PEM) != 1)) {
    return fail("cannot load the client certificate or key: " + sslError());
  }
  ssl_ = SSL_new(tlsContext_);
  if (!ssl_) return fail(sslError());
  SSL_set_fd(ssl_, fd_);
  // The server's certificate must name the host (or address) connected to.
  in6_addr address;
  // in6_addr is large enough for either family; the parsed value is used only to tell a literal
  // address from a name.
  const bool literal = ::inet_pton(AF_INET, config_.redisHost.c_str(), &address) == 1 ||
                       ::inet_pton(AF_INET6, config_.redisHost.c_str(), &address) == 1;
  X509_VERIFY_PARAM* verify = SSL_get0_param(ssl_);
  if (literal) {
    X509_VERIFY_PARAM_set1_ip_asc(verify, config_.redisHost.c_str());
  } else {
    // SNI is sent only for names, since literal addresses may not be used as SNI.
    SSL_set_tlsext_host_name(ssl_, config_.redisHost.c_str());
    X509_VERIFY_PARAM_set1_host(verify, config_.redisHost.c_str(), 0);
  }
  if (SSL_connect(ssl_) != 1) {
    // The verify result separates a rejected certificate from a transport or protocol error.
    const long verified = SSL_get_verify_result(ssl_);
    return fail("TLS handshake with " + config_.redisHost + ":" + port +
                " failed: " + (verified != X509_V_OK ? X509_verify_cert_error_string(verified) : sslError()));
  }
  reader_ = redisReaderCreate();
  return reader_ ? true : fail("out of memory");
}

// In plain mode, hiredis buffers the appended commands and writes them on the first redisGetReply.
// In TLS mode, all commands are formatted into one string and written at once.
bool Redis::send(const std::vector<Args>& commands) {
  if (context_) {
    for (const Args& args : commands) {
      std::vector<size_t> lens;
      std::vector<const char*> argv = argvOf(args, &lens);
      if (redisAppendCommandArgv(context_, static_cast<int>(args.size()), argv.data(), lens.data()) != REDIS_OK) {
        return fail(context_->errstr);
      }
    }
    return true;
  }
  std::string out;
  for (const Args& args : commands) {
    std::vector<size_t> lens;
    std::vector<const char*> argv = argvOf(args, &lens);
    char* formatted = nullptr;
    const int n = redisFormatCommandArgv(&formatted, static_cast<int>(args.size()), argv.data(), lens.data());
    if (n < 0) return fail("out of memory");
    out.append(formatted, static_cast<size_t>(n));
    redisFreeCommand(formatted);
  }
  return sendFormatted(out);
}

bool Redis::sendFormatted(const std::string& bytes) {
  size_t done = 0;
  if (context_) {
    // Straight to the socket: hiredis's own buffer moves what is left of a
    // large pipeline down after every partial write.
    while (done < bytes.size()) {
      // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; a zero-byte write is reported as
      // EPIPE.
      const ssize_t n = ::send(context_->fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail(std::string("write failed: ") + std::strerror(n < 0 ? errno : EPIPE));
      done += static_cast<size_t>(n);
    }
    return true;
  }
  while (done < bytes.size()) {
    const int n = SSL_write(ssl_, bytes.data() + done, static_cast<int>(bytes.size() - done));
    if (n <= 0) return fail("TLS write failed: " + sslError());
    done += static_cast<size_t>(n);
  }
  return true;
}

// In TLS mode, it first takes any complete reply already parsed, and reads more only when none is
// there. One SSL_read may carry several replies; the surplus stays in the reader for the next
// call.
Reply Redis::receive() {
  void* raw = nullptr;
  if (context_) {
    if (redisGetReply(context_, &raw) != REDIS_OK) {
      fail(context_->errstr);
      return nullptr;
    }
    return Reply(static_cast<redisReply*>(raw));
  }
  for (;;) {
    if (redisReaderGetReply(reader_, &raw) != REDIS_OK) {
      fail(std::string("bad reply: ") + reader_->errstr);
      return nullptr;
    }
    if (raw) return Reply(static_cast<redisReply*>(raw));
    char buffer[16384];
    const int n = SSL_read(ssl_, buffer, sizeof buffer);
    if (n <= 0) {
      fail("TLS read failed: " + sslError());
      return nullptr;
    }
    redisReaderFeed(reader_, buffer, static_cast<size_t>(n));
  }
}

// `count` must match the number of commands in `commands`, or replies shift into the next call.
// Only a failed link returns false; error replies are read and dropped like any other.
bool Redis::pipelineFormatted(const std::string& commands, size_t count) {
  if (!ensure() || !sendFormatted(commands)) return false;
  for (size_t i = 0; i < count; ++i) {
    if (!receive()) return false;
  }
  return true;
}

Reply Redis::command(const Args& args) {
  if (!ensure() || !send({args})) return nullptr;
  return receive();
}

// Replies are appended in command order; with a null `replies` they are freed at once.
bool Redis::pipeline(const std::vector<Args>& commands, std::vector<Reply>* replies) {
  if (!ensure() || !send(commands)) return false;
  for (size_t i = 0; i < commands.size(); ++i) {
    Reply r = receive();
    if (!r) return false;
    if (replies) replies->push_back(std::move(r));
  }
  return true;
}

}  // namespace kxgate
