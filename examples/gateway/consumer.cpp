// Follows one stream of the gateway from its end (XREAD BLOCK) and prints
// each entry's fields: consumer HOST PORT STREAM
#include <hiredis/hiredis.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Takes exactly three arguments; a wrong count exits with status 2, a failed connection or a
// failed read with status 1.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s HOST PORT STREAM\n", argv[0]);
    return 2;
  }
  redisContext* c = redisConnect(argv[1], std::atoi(argv[2]));
  if (!c || c->err) {
    std::fprintf(stderr, "redis: %s\n", c ? c->errstr : "out of memory");
    return 1;
  }
  // AUTH is sent only when REDIS_PASSWORD is set, and its reply is freed unread.
  if (const char* password = std::getenv("REDIS_PASSWORD")) {
    redisReply* r = static_cast<redisReply*>(redisCommand(c, "AUTH %s", password));
    if (r) freeReplyObject(r);
  }
  // "$" makes the first XREAD wait only for entries added after it; afterwards last holds the id
  // of the last printed entry, so each read resumes after it.
  std::string last = "$";
  for (;;) {
    redisReply* r = static_cast<redisReply*>(redisCommand(c, "XREAD BLOCK 5000 STREAMS %s %s", argv[3], last.c_str()));
    if (!r) {
      std::fprintf(stderr, "redis: %s\n", c->errstr);
      return 1;
    }
    // A BLOCK that runs 5000 ms without entries returns no array, and the loop reads again;
    // otherwise element[0] is the one stream asked for and its element[1] holds the entries.
    if (r->type == REDIS_REPLY_ARRAY) {
      const redisReply* entries = r->element[0]->element[1];
      for (size_t i = 0; i < entries->elements; ++i) {
        const redisReply* e = entries->element[i];
        last = e->element[0]->str;
        std::printf("%s", last.c_str());
        const redisReply* kv = e->element[1];
        // The fields come as name, value pairs, so k moves by two; k + 1 < elements keeps a lone
        // trailing element from being read.
        for (size_t k = 0; k + 1 < kv->elements; k += 2)
          std::printf(" %s=%s", kv->element[k]->str, kv->element[k + 1]->str);
        std::printf("\n");
        std::fflush(stdout);
      }
    }
    freeReplyObject(r);
  }
}
