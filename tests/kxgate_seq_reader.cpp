// A consumer of the gateway's streams for the tests, a process of its own:
// kxgate_seq_reader PORT STREAM... reads each stream from its beginning until
// an entry event=End, checking that seq rises by one from 1 (no hole, no
// repeat). Prints one line per stream, "STREAM entries=N quotes=Q bad=B",
// and exits 0 when every stream was whole. REDIS_PASSWORD is sent with AUTH.
#include <hiredis/hiredis.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

struct Progress {
  std::string last = "0-0";  // the last entry id read
  long entries = 0, quotes = 0, bad = 0;
  bool ended = false;
};

std::string fieldOf(const redisReply* kv, const char* name) {
  for (size_t k = 0; k + 1 < kv->elements; k += 2) {
    if (std::strcmp(kv->element[k]->str, name) == 0) return kv->element[k + 1]->str;
  }
  return "";
}

void take(const redisReply* entries, Progress& p) {
  for (size_t i = 0; i < entries->elements; ++i) {
    const redisReply* e = entries->element[i];
    p.last = e->element[0]->str;
    const redisReply* kv = e->element[1];
    const std::string event = fieldOf(kv, "event");
    if (event == "End") {
      p.ended = true;
      return;
    }
    ++p.entries;
    p.quotes += event == "UpdateQuote";
    p.bad += std::atol(fieldOf(kv, "seq").c_str()) != p.entries;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PORT STREAM...\n", argv[0]);
    return 2;
  }
  redisContext* c = redisConnect("127.0.0.1", std::atoi(argv[1]));
  if (!c || c->err) return 1;
  if (const char* password = std::getenv("REDIS_PASSWORD")) {
    freeReplyObject(redisCommand(c, "AUTH %s", password));
  }
  std::map<std::string, Progress> streams;
  for (int i = 2; i < argc; ++i) streams[argv[i]];
  // A minute with nothing new ends the reading: the test then sees the streams unfinished.
  for (int idle = 0; idle < 60;) {
    std::vector<std::string> args{"XREAD", "COUNT", "2000", "BLOCK", "1000", "STREAMS"};
    for (const auto& [name, p] : streams) {
      if (!p.ended) args.push_back(name);
    }
    const size_t open = args.size() - 6;
    if (open == 0) break;
    for (const auto& [name, p] : streams) {
      if (!p.ended) args.push_back(p.last);
    }
    std::vector<const char*> argv2;
    std::vector<size_t> lens;
    for (const std::string& a : args) argv2.push_back(a.c_str()), lens.push_back(a.size());
    auto* r = static_cast<redisReply*>(redisCommandArgv(c, static_cast<int>(args.size()), argv2.data(), lens.data()));
    if (!r) return 1;
    idle = r->type == REDIS_REPLY_ARRAY ? 0 : idle + 1;
    if (r->type == REDIS_REPLY_ARRAY) {
      for (size_t s = 0; s < r->elements; ++s) take(r->element[s]->element[1], streams[r->element[s]->element[0]->str]);
    }
    freeReplyObject(r);
  }
  int status = 0;
  for (const auto& [name, p] : streams) {
    std::printf("%s entries=%ld quotes=%ld bad=%ld%s\n", name.c_str(), p.entries, p.quotes, p.bad,
                p.ended ? "" : " unfinished");
    if (p.bad || !p.ended) status = 3;
  }
  redisFree(c);
  return status;
}
