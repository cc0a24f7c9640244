// The error information of a refused call through the real module: a host
// that never fetches it can still release everything and see the module
// report that it may be unloaded; the record stays the thread's until taken
// or replaced, and holds the module only while a host holds it.
#include <thread>

#include "facade_test_support.h"
#include "kexsim_server.h"

namespace {

using namespace facade_testing;

// Polls until `p` holds or the bound passes; the bound only keeps a broken
// build from hanging the suite.
template <typename Predicate>
bool within(std::chrono::seconds bound, Predicate p) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!p()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool unloadable() { return ModuleEnvironment::get().module().canUnloadNow() == S_OK; }

struct RefusalCase {
  const char* name;
  bool connect;
  std::vector<std::u16string> symbols;  // ListenQuotes with each, every one refused
  const char16_t* lastMessage;
};

const RefusalCase kRefusals[] = {
    {"BeforeConnect", false, {u"SBER"}, u"Connection not established.. try to connect first!"},
    {"UnknownSymbol", true, {u"SBERR"}, u"Symbol not found SBERR"},
    {"TheNextErrorReplacesIt", true, {u"SBERR", u"GAZPP"}, u"Symbol not found GAZPP"},
};

TEST(UnfetchedErrorInfo, TheModuleCanUnloadOnceTheHostHasReleasedEverything) {
  kexsim::Server kexsim;
  ASSERT_TRUE(kexsim.start());
  ModuleEnvironment::get();
  for (const RefusalCase& c : kRefusals) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(within(std::chrono::seconds(20), unloadable));
    {
      Client client;
      if (c.connect) {
        ASSERT_EQ(client.connect("127.0.0.1", kexsim.tlsPort(), "demo", "demo"), S_OK);
        ASSERT_TRUE(client.sink->waitFor(DISPID_Connected));
      }
      for (const std::u16string& symbol : c.symbols) {
        EXPECT_EQ(call(client.server.get(), "ListenQuotes", args(Arg::text(symbol))), E_FAIL);
      }
    }  // released without fetching the error information
    EXPECT_TRUE(within(std::chrono::seconds(20), unloadable));

    // The record is still the thread's, and a host that takes it holds the
    // module until it lets go of it.
    IErrorInfo* info = nullptr;
    ASSERT_EQ(ModuleEnvironment::get().runtime().GetErrorInfo(0, &info), S_OK);
    EXPECT_EQ(ModuleEnvironment::get().module().canUnloadNow(), S_FALSE);
    BSTR text = nullptr;
    ASSERT_EQ(info->GetDescription(&text), S_OK);
    EXPECT_EQ(Text(text).str(), c.lastMessage);
    GUID guid{};
    ASSERT_EQ(info->GetGUID(&guid), S_OK);
    EXPECT_TRUE(IsEqualGUID(guid, CLSID_KxServer));
    info->Release();
    EXPECT_EQ(ModuleEnvironment::get().module().canUnloadNow(), S_OK);
    EXPECT_FALSE(takeErrorInfo().present);
  }
}

// A host that takes the record and puts it back leaves it to the slot again,
// which holds it without the module; the record goes when the thread ends.
TEST(UnfetchedErrorInfo, ARecordPutBackIsTheSlotsAgainAndGoesWithTheThread) {
  ModuleEnvironment::get();
  std::thread([] {
    { EXPECT_EQ(call(Client().server.get(), "ListenQuotes", args(Arg::text(u"SBER"))), E_FAIL); }
    ASSERT_TRUE(within(std::chrono::seconds(20), unloadable));
    IErrorInfo* info = nullptr;
    ASSERT_EQ(ModuleEnvironment::get().runtime().GetErrorInfo(0, &info), S_OK);
    EXPECT_EQ(ModuleEnvironment::get().module().canUnloadNow(), S_FALSE);
    ASSERT_EQ(ModuleEnvironment::get().runtime().SetErrorInfo(0, info), S_OK);
    info->Release();
    EXPECT_EQ(ModuleEnvironment::get().module().canUnloadNow(), S_OK);
  }).join();
  EXPECT_TRUE(unloadable());
  EXPECT_FALSE(takeErrorInfo().present);  // the other thread's record was never this one's
}

}  // namespace
