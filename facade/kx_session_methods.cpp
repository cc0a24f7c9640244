// The session methods: connect, disconnect, IsConnected, and configuration.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "kx_library.h"
#include "kx_log_rotation.h"
#include "kx_logger.h"
#include "kx_session.h"
#include "q3_codepage.h"
#include "q3_kernel.h"
#include "q3_shell.h"
#include "wexel/wexel_recording.h"

namespace {

constexpr const char* kLogFileName = "quarnel3-cli.log";

// Whether the log file can be written (opened for appending, so nothing it
// holds is lost here); on failure the system's reason.
bool logWritable(const std::string& logFile, std::string* reason) {
  std::FILE* file = std::fopen(logFile.c_str(), "a");
  if (!file) {
    *reason = std::strerror(errno);
    return false;
  }
  std::fclose(file);
  return true;
}

wexel::WInstanceConfig instanceConfig(int workerThreads, kx::Settings& settings) {
  wexel::WInstanceConfig config;
  config.useSctp = 0;
  config.workerThreads = workerThreads;
  config.scramblePort = 0;
  config.useOmsSsl = 1;
  config.tlsVerify = settings.read("tlsVerify") == "yes";
  config.tlsCaFile = settings.read("tlsCaFile");
  config.dataSilenceMs = std::max(0, std::atoi(settings.read("dataSilenceMs").c_str()));
  return config;
}

}  // namespace

std::shared_ptr<kx::Session> KxServer::currentSession() {
  boost::lock_guard<boost::mutex> hold(sessionLinkLock_);
  return session_;
}

void KxServer::replaceSession(std::shared_ptr<kx::Session> next) {
  std::shared_ptr<kx::Session> old;
  {
    boost::lock_guard<boost::mutex> hold(sessionLinkLock_);
    old = std::exchange(session_, std::move(next));
  }
  if (!old) return;
  orderThrottle_.cancel();  // order actions still waiting for their turn are not sent
  old->detach();
  orderOutcomes_.sessionGone(old.get());
}

kx::OrderOutcomes::Hooks KxServer::outcomeHooks() {
  return {
      [this] {
        std::shared_ptr<kx::Session> session = currentSession();
        return session && session->securitiesLoaded() ? session : nullptr;
      },
      [this] { return autoReconnect_.load() && cameUp_.load() && reconnector_.active(); },
      [this](const kx::Session* session, const std::string& message) {
        const std::shared_ptr<kx::Session> current = currentSession();
        if (current && current.get() == session) kx::endSession(*current, message);
      },
  };
}

bool KxServer::isCurrent(const kx::Session* session) {
  boost::lock_guard<boost::mutex> hold(sessionLinkLock_);
  return session_.get() == session;
}

// Usable once this session's own securities list has come: after a second
// connect the flag of the first Connected still stands until then.
bool KxServer::sessionUsable() {
  if (!sessionOpen()) return false;
  const std::shared_ptr<kx::Session> session = currentSession();
  return session && session->securitiesLoaded() && session->instance().isConnected();
}

// The current session's logon is complete and its end has not come; its
// securities list may still be loading.
bool KxServer::sessionLoggedOn() {
  const std::shared_ptr<kx::Session> session = currentSession();
  return session && !session->ended() && session->instance().isConnected();
}

HRESULT KxServer::startSession(const std::string& logPath, int logLevel, int workerThreads,
                               std::shared_ptr<kx::Session>* session) {
  if (!q3::isDirectory(logPath)) return refuse("Parameter LogPath is a not valid directory..");
  const std::string logDirectory = logPath + "/";
  // The first connect of the process opens the log for good: one that cannot
  // be written is refused here rather than lost without a word.
  std::string reason;
  if (!Utils::Logger::instance() && !logWritable(logDirectory + kLogFileName, &reason)) {
    return refuse("Parameter LogPath: the log file %s%s cannot be written (%s)..", logDirectory.c_str(), kLogFileName,
                  reason.c_str());
  }
  kx::rotateLog(logDirectory + kLogFileName);
  if (!kx::startLibraryOnce(logDirectory, logLevel, workerThreads, logPath)) {
    return refuse("KxServer::connect(): Wexel startup failed..");
  }
  wexel::WexelInstance* instance = wexel::createInstance(instanceConfig(workerThreads, settings_));
  if (!instance) return refuse("Wexel instance create failed..");
  *session = kx::Session::open(*this, instance);
  return S_OK;
}

void KxServer::logon(kx::Session& session) {
  const std::string& host = logon_.host;
  const USHORT port = logon_.port;
  const std::string& user = logon_.login;
  const std::string& secret = logon_.password;
  Utils::logInfo("Trying to authenticate in %s:%d using SSL connection (login %s)", host.c_str(), port, user.c_str());
  if (session.instance().logon(host, port, user, secret, true, &session.logonListener)) return;
  // With the certificate checked, or clear text refused, the password never
  // goes out without TLS: the TLS failure is the logon's outcome.
  if (settings_.read("tlsVerify") == "yes" || settings_.read("allowPlainLogon") == "no") {
    Utils::logWarn("SSL connection failed, no logon without SSL (tlsVerify=yes or allowPlainLogon=no)");
    session.logonListener.reportTlsFailure();
    return;
  }
  Utils::logWarn("SSL connection failed, no problem, trying to connect without SSL");
  session.instance().logon(host, port, user, secret, false, &session.logonListener);
}

HRESULT KxServer::connect(BSTR ip, USHORT port, BSTR login, BSTR password) {
  try {
    kx::ServerRef self = kx::ServerRef::hold(this);
    kx::SessionLock::HostCall hold(sessionLock_);
    reconnector_.stop();
    subscriptions_.clear();
    logon_ = {q3::toAnsi(ip), q3::toAnsi(login), q3::toAnsi(password), port};
    autoReconnect_ = settings_.read("autoReconnect") == "yes";
    cameUp_ = false;
    const std::string delay = settings_.read("reconnectDelayMs");
    const std::string maxDelay = settings_.read("reconnectMaxDelayMs");
    reconnectDelayMs_ = delay.empty() ? 1000 : std::max(1, std::atoi(delay.c_str()));
    reconnectMaxDelayMs_ = maxDelay.empty() ? 30000 : std::max(1, std::atoi(maxDelay.c_str()));
    return openAndLogon(true);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT KxServer::openAndLogon(bool byHost) {
  replaceSession(nullptr);
  if (byHost) openSession();
  reconnecting_ = !byHost;
  if (byHost) {
    recording_.reset();
    const std::string recordFile = settings_.read("recordFile");
    std::string reason;
    if (!recordFile.empty()) {
      recording_ = wexel::openRecording(recordFile, logon_.host + ":" + std::to_string(logon_.port), logon_.login,
                                        &reason);
      if (!recording_) return refuse("Parameter recordFile: %s..", reason.c_str());
    }
  }
  const std::string logPath = settings_.read("logFilePath");
  const int logLevel = std::atoi(settings_.read("logLevel").c_str());
  const int workerThreads = std::atoi(settings_.read("maxWorkerThreads").c_str());
  std::shared_ptr<kx::Session> session;
  const HRESULT hr = startSession(logPath, logLevel, workerThreads, &session);
  if (FAILED(hr)) return hr;
  asyncOrders_ = settings_.read("asyncSocketConnectionMode") == "yes";
  orderStreaming_ = settings_.read("useOrderStreaming") == "yes";
  orderThrottle_.setRate(std::atoi(settings_.read("maxOrdersPerSecond").c_str()));
  const std::string window = settings_.read("orderResolveMs");
  orderOutcomes_.configure(settings_.read("resolveLostOrders") != "no",
                           window.empty() ? 15000 : std::atoi(window.c_str()));
  if (orderStreaming_) session->instance().setOrderStreamingListener(&session->orderActionListener);
  if (recording_) wexel::attachRecording(&session->instance(), recording_);
  replaceSession(session);
  logon(*session);
  return S_OK;
}

// Decided under the session lock, so that a report that was on its way when
// the host called disconnect or connect neither tells a later session's
// Disconnected nor schedules an attempt after them, and so that it is ordered
// with the session's Connected. The event fires once the lock is let go: the
// library thread reporting this may hold a channel's send lock, and a host's
// handler that calls into the library while another thread waits here would
// need it.
void KxServer::sessionEnded(kx::Session& session, const char* reason) {
  std::lock_guard<kx::SessionLock> hold(sessionLock_);
  if (!isCurrent(&session)) return;
  session.markEnded();
  currentSessionEnded(reason);
}

void KxServer::currentSessionEnded(const char* reason) {
  postDisconnected(reason);
  scheduleReconnect(reason);
}

void KxServer::postConnected() {
  claimConnected();
  sessionLock_.post({true, {}});
}

void KxServer::postDisconnected(const char* reason) {
  if (claimDisconnected()) sessionLock_.post({false, reason});
}

void KxServer::deliver(const kx::SessionEvent& event) {
  if (event.connected) {
    fireClaimedConnected();
  } else {
    fireClaimedDisconnected(event.reason.c_str());
  }
}

void KxServer::scheduleReconnect(const char* reason) {
  // A connect that never came up (a wrong password, no server) is the host's
  // to look into; only a session that was up is brought back.
  if (!autoReconnect_ || !cameUp_) return;
  const auto delay = reconnector_.schedule({reconnectDelayMs_, reconnectMaxDelayMs_});
  if (delay.count() == 0) return;  // an attempt waits already
  Utils::logWarn("Session ended (%s): logging on again in %lld ms (autoReconnect)", reason,
                 static_cast<long long>(delay.count()));
}

// The attempt holds a reference of its own: the object stays whole while it
// runs, and if the host has released it meanwhile the attempt does nothing.
void KxServer::reconnectAttempt() {
  kx::ServerRef self = kx::ServerRef::tryHold(this);
  if (!self) return;
  std::lock_guard<kx::SessionLock> hold(sessionLock_);
  if (!reconnector_.active()) return;  // the host connected or disconnected meanwhile
  Utils::logInfo("Logging on again to %s:%d (autoReconnect)", logon_.host.c_str(), logon_.port);
  try {
    if (FAILED(openAndLogon(false))) currentSessionEnded("Reconnect failed");
  } catch (const std::bad_alloc&) {
    currentSessionEnded("Reconnect failed: out of memory");
  }
}

// Connected is decided under the session lock, as the session's end is: a
// session that has ended, or that an attempt or the host has replaced, never
// tells Connected, so the host sees one Disconnected between two Connected.
// The host's subscriptions are made again outside the lock (the library may
// report a failure of one on another thread that waits for the lock), and
// before Connected.
void KxServer::sessionLoaded(kx::Session& session) {
  bool restore = false;
  {
    std::lock_guard<kx::SessionLock> hold(sessionLock_);
    if (!mayComeUp(session)) return;
    restore = reconnecting_.exchange(false);
  }
  if (restore) restoreSubscriptions(session);
  std::lock_guard<kx::SessionLock> hold(sessionLock_);
  if (!mayComeUp(session)) return;
  session.markSecuritiesLoaded();
  cameUp_ = true;
  if (restore) {
    reconnector_.succeeded();
    Utils::logInfo("Logged on again; subscriptions restored (autoReconnect)");
  }
  postConnected();
}

bool KxServer::mayComeUp(kx::Session& session) { return isCurrent(&session) && !session.ended(); }

void KxServer::restoreSubscriptions(kx::Session& session) {
  restoreMarketSubscriptions(session);
  restorePortfolioStreams(session);
}

HRESULT KxServer::disconnect() {
  kx::ServerRef self = kx::ServerRef::hold(this);
  // Before the session's channels close: what they report of their actions
  // afterwards finds them settled already.
  orderOutcomes_.abandonAll();
  {
    kx::SessionLock::HostCall hold(sessionLock_);
    reconnector_.stop();
    subscriptions_.clear();
    Utils::logTrace("KxServer::disconnect method");
    replaceSession(nullptr);
    openSession();
    postDisconnected("Disconnected by user");
  }  // Disconnected fires here
  Utils::logInfo("Disconnected by user..");
  return S_OK;
}

HRESULT KxServer::IsConnected(VARIANT_BOOL* connected) {
  if (!connected) return E_POINTER;
  *connected = sessionLoggedOn() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT KxServer::ConfigureClient(BSTR paramsSet) {
  try {
    kx::ServerRef self = kx::ServerRef::hold(this);
    std::lock_guard<kx::SessionLock> hold(sessionLock_);
    if (!paramsSet) return refuse("paramsSet is null ptr, use emply string like no params");
    const std::string refusal = settings_.configure(q3::toAnsi(paramsSet));
    if (!refusal.empty()) return refuse("%s", refusal.c_str());
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT KxServer::ConfigureServer(BSTR) { return S_OK; }
