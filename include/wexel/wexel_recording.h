// Recording a session: every reply body the channels of an instance read
// (the guide, the feeds, the portfolio streams), with its receive time, into
// a recording file. Logon replies and requests are never recorded.
#pragma once

#include <memory>
#include <string>

namespace wexel {

class WexelInstance;
class WRecording;

// Creates the file and writes its header (server "host:port", login; never a
// password). Null with the reason in `error` when the file cannot be written.
std::shared_ptr<WRecording> openRecording(const std::string& path, const std::string& server,
                                          const std::string& login, std::string* error);
// The instance's channels made from now on write into `recording`; one
// recording may serve the instances of several sessions in turn (a
// reconnect). The file is complete once the last holder lets it go.
void attachRecording(WexelInstance* instance, std::shared_ptr<WRecording> recording);

}  // namespace wexel
