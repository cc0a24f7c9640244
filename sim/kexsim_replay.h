// kexsim --replay: a recording served as a server. Its own reader of the
// recording format (kexsim shares no code with the client library): the
// guide and each feed or portfolio stream a client opens get the bytes the
// recorded channel of that kind read, in order, paced by their receive times.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kexsim {

class Server;

struct ReplayFrame {
  int64_t monotonicMicros = 0;
  std::string payload;
  // Set on a subscription the recorded client made here: the bytes after it
  // wait until the client has sent its "ADD <number>" line.
  int subscription = 0;
};

// One recorded channel: its kind number, its portfolio (portfolio streams)
// and its body bytes.
struct ReplayChannel {
  uint16_t number = 0;
  uint8_t kind = 0;
  std::string portfolio;
  std::vector<ReplayFrame> frames;
};

struct ReplayRecording {
  std::string server;
  std::string login;
  std::vector<ReplayChannel> channels;  // in the order they first appear
};

// Reads a recording file: every whole frame with a good checksum. False with
// the reason (and the offset) on a file that is not a recording or is damaged.
bool readRecording(const std::string& bytes, ReplayRecording* recording, std::string* error);

struct ReplayOptions {
  double speed = 1;  // recorded seconds a real second; 0: as fast as the client reads
  bool loop = false;  // a feed that reaches its end starts again
};

// Routes the guide, the four feeds and the portfolio streams to the recording.
// Call before the server starts.
void installReplay(Server& server, std::shared_ptr<const ReplayRecording> recording, ReplayOptions options);

}  // namespace kexsim
