// Recording and replay end to end: kxcli records a session with kexsim
// (quotes, book, ticks and a portfolio stream), `kxcli replay` decodes the
// file offline into the same event lines (each stream in its order), and kexsim serving the recording
// gives an unmodified kxcli the same lines again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "kexsim_replay.h"
#include "kxcli_test_support.h"

namespace {

using namespace kxcli_testing;

constexpr const char* kLogin = "trader";
// Holds a space and the characters @, & and +, so it must reach kexsim intact as one argument; the
// first test checks these bytes never appear in the recording while the login does.
constexpr const char* kPassword = "p@ss w&rd+1";

// Sent both while recording and when kexsim serves the recording, so the replayed host asks for
// the same four streams the live one did.
const char* const kSubscriptions =
    "ListenQuotes SBER\n"
    "ListenBidAsks SBER\n"
    "ListenTicks GAZP\n"
    "ListenPortfolio T-20002\n";

std::string readAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The event lines, Connected aside (the replay has no logon).
std::vector<std::string> eventLines(const std::vector<std::string>& lines) {
  std::vector<std::string> events;
  for (const std::string& line : lines) {
    // rfind with position 0 is a starts-with test: a line is kept only if it begins with {"event":
    // and is not the Connected event.
    if (line.rfind("{\"event\":", 0) == 0 && line.rfind("{\"event\":\"Connected\"", 0) != 0) events.push_back(line);
  }
  return events;
}

// Each stream's lines in order (the event and the symbol or portfolio it is
// about): channels read on threads of their own interleave as they come, but
// within a stream the order is the server's.
std::map<std::string, std::vector<std::string>> byStream(const std::vector<std::string>& lines) {
  std::map<std::string, std::vector<std::string>> streams;
  for (const std::string& line : lines) {
    // The key joins the raw members with their quotes, and an absent member adds nothing, so a
    // quote line on SBER keys as "UpdateQuote""SBER"; the quotes check below looks up exactly this
    // form.
    const std::string key = member(line, "event") + member(line, "symbol") + member(line, "portfolio");
    streams[key].push_back(line);
  }
  return streams;
}

// Every live stream is where the other one starts. The recording may go on
// a little past the live lines: a host prints nothing once it is ending, while
// the channels still read until they close.
void expectLiveLinesFirst(const std::vector<std::string>& live, const std::vector<std::string>& other) {
  const auto expected = byStream(live);
  const auto got = byStream(other);
  // A stream present in the other output but never seen live fails here, so extra lines are
  // allowed only inside known streams.
  for (const auto& [stream, lines] : got) EXPECT_TRUE(expected.count(stream)) << stream;
  for (const auto& [stream, lines] : expected) {
    const auto found = got.find(stream);
    ASSERT_NE(found, got.end()) << stream;
    ASSERT_GE(found->second.size(), lines.size()) << stream;
    EXPECT_EQ(std::vector<std::string>(found->second.begin(), found->second.begin() + lines.size()), lines);
  }
}

// Matches a trailing "recv" member holding a UTC time with six fractional digits, anchored at the
// closing brace of the line.
const std::regex kReceiveTime(R"(,"recv":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z"\}$)");

std::vector<std::string> withoutReceiveTime(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    EXPECT_TRUE(std::regex_search(line, kReceiveTime)) << line;
    // Replacing the match with "}" turns a replayed line back into the live line, which carries no
    // receive time.
    out.push_back(std::regex_replace(line, kReceiveTime, "}"));
  }
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// One recording made once for the tests of this file.
class RecordedSession : public ::testing::Test {
 protected:
  // Runs once before the tests of this suite; the simulator lives only for the recording, while
  // home_ keeps the file for every test that follows.
  static void SetUpTestSuite() {
    home_ = new Home;
    file_ = home_->path() + "/session.kxrec";
    Simulator sim;
    std::vector<std::string> arguments = {"record", file_};
    const std::vector<std::string> connection = sim.connection(kLogin, kPassword);
    arguments.insert(arguments.end(), connection.begin(), connection.end());
    const Result result = run(*home_, arguments,
                              std::string(kConnect) + "wait Connected 1 30\n" + kSubscriptions +
                                  "wait UpdateQuote 3 30\nwait AddTick 3 30\nwait UpdateBidAsk 3 30\n"
                                  "wait SetPortfolio 1 30\nsleep 300\n");
    ASSERT_EQ(result.status, 0);
    // Kept on the heap through a static pointer because the tests read it after SetUpTestSuite
    // returns; TearDownTestSuite frees it.
    live_ = new std::vector<std::string>(eventLines(result.lines));
  }
  static void TearDownTestSuite() {
    delete live_;
    delete home_;
  }

  static Home* home_;
  static std::string file_;
  static std::vector<std::string>* live_;
};

Home* RecordedSession::home_ = nullptr;
std::string RecordedSession::file_;
std::vector<std::string>* RecordedSession::live_ = nullptr;

TEST_F(RecordedSession, OfflineReplayPrintsTheLiveEventsWithTheirReceiveTimes) {
  ASSERT_GT(live_->size(), 10u);
  const std::string bytes = readAll(file_);
  EXPECT_EQ(bytes.find(kPassword), std::string::npos) << "the password is never recorded";
  EXPECT_NE(bytes.find(kLogin), std::string::npos);

  const Result first = run(*home_, {"replay", file_});
  const Result second = run(*home_, {"replay", file_});
  ASSERT_EQ(first.status, 0);
  // Two offline replays of one file must print byte-for-byte the same text.
  EXPECT_EQ(std::hash<std::string>{}(joined(first.lines)), std::hash<std::string>{}(joined(second.lines)));
  EXPECT_EQ(joined(first.lines), joined(second.lines));

  const std::vector<std::string> replayed = withoutReceiveTime(first.lines);
  expectLiveLinesFirst(*live_, replayed);

  const Result quotes = run(*home_, {"replay", file_, "--only", "quotes", "--format", "csv"});
  ASSERT_EQ(quotes.status, 0);
  ASSERT_GE(quotes.lines.size(), 2u);
  EXPECT_EQ(quotes.lines[0].rfind("event,symbol,datetime,open,", 0), 0u) << quotes.lines[0];
  // One CSV line per SBER UpdateQuote line of the full replay, plus the header line.
  EXPECT_EQ(quotes.lines.size(), byStream(replayed)["\"UpdateQuote\"\"SBER\""].size() + 1);
}

TEST_F(RecordedSession, KexsimServesTheRecordingToAnUnmodifiedHost) {
  // Each speed value is handed to installReplay as the first replay option, and the served session
  // is checked once per value.
  for (const double speed : {10.0, 0.0}) {
    SCOPED_TRACE(speed);
    auto recording = std::make_shared<kexsim::ReplayRecording>();
    std::string error;
    ASSERT_TRUE(kexsim::readRecording(readAll(file_), recording.get(), &error)) << error;
    EXPECT_EQ(recording->login, kLogin);
    kexsim::Server server;
    kexsim::installReplay(server, recording, {speed, false});
    ASSERT_TRUE(server.start());
    std::string script = std::string(kConnect) + "wait Connected 1 30\n" + kSubscriptions;
    std::map<std::string, size_t> counts;
    for (const std::string& line : *live_) ++counts[member(line, "event")];
    for (const auto& [event, count] : counts) {
      // member() answers the event name with its quotes, so substr drops them: "\"UpdateQuote\""
      // becomes UpdateQuote, giving a line like wait UpdateQuote 4 30 when 4 such lines were live.
      script += "wait " + event.substr(1, event.size() - 2) + " " + std::to_string(count) + " 30\n";
    }
    const Result result = run(*home_,
                              {"--host", "127.0.0.1", "--port", std::to_string(server.tlsPort()), "--login", kLogin,
                               "--password", kPassword, "--script", "-"},
                              script + "sleep 200\n");
    EXPECT_EQ(result.status, 0);
    // The served session is held to the same per-stream prefix rule as the offline replay, with
    // Connected left out.
    expectLiveLinesFirst(*live_, eventLines(result.lines));
    server.stop();
  }
}

TEST_F(RecordedSession, DamagedFilesAreNamedWithTheOffsetAndFail) {
  const std::string bytes = readAll(file_);
  const std::string path = home_->path() + "/damaged.kxrec";
  std::string flipped = bytes;
  // XOR with 0x55 changes the byte ten from the end whatever its value, so the file keeps its
  // length but the checksum must fail.
  flipped[bytes.size() - 10] ^= 0x55;
  const struct {
    std::string content;
    std::string error;
  } cases[] = {
      {"plain text, not a recording\n", "not a recording: no recording header at offset 0"},
      {bytes.substr(0, bytes.size() - 5), "cut short"},
      {flipped, "checksum mismatch"},
  };
  for (const auto& c : cases) {
    // Each case overwrites the same path; trunc drops the longer previous content.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
    const Result result = run(*home_, {"replay", path}, "", true);
    EXPECT_EQ(result.status, 1);
    const std::string output = joined(result.lines);
    EXPECT_NE(output.find(c.error), std::string::npos) << output;
    EXPECT_NE(output.find("offset"), std::string::npos) << output;
    std::string error;
    kexsim::ReplayRecording recording;
    EXPECT_FALSE(kexsim::readRecording(c.content, &recording, &error));
    // The library reader must refuse the same bytes as kxcli replay does, and its error must also
    // name an offset.
    EXPECT_NE(error.find("offset"), std::string::npos) << error;
  }
}

TEST(RecordFile, ThatCannotBeWrittenFailsConnectSayingWhy) {
  Home home;
  Simulator sim;
  // The record file sits in a folder that does not exist, so opening it fails and the error is
  // reported on the connect call.
  const Result result = run(home, sim.script(), "ConfigureClient recordFile=/nonexistent/session.kxrec\n" +
                                                    std::string(kConnect));
  const std::vector<std::string> connects = result.calls("connect");
  ASSERT_EQ(connects.size(), 1u);
  // member() keeps the string's quotes, hence the escaped quotes around the expected text.
  EXPECT_EQ(member(connects[0], "error"),
            "\"Parameter recordFile: the recording file /nonexistent/session.kxrec cannot be written (No such file or "
            "directory)..\"");
}

}  // namespace
