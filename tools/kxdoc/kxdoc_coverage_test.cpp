// The description table must cover the type library exactly: a parameter
// without a text, or a text for a parameter that is gone, stops the reference.
#include "kxdoc_coverage.h"

#include <gtest/gtest.h>

#include <ostream>

namespace kxdoc {
namespace {

// GetSome has two parameters and Ping none (null params, count 0), so the cases cover a member
// whose parameter span is empty.
constexpr KxParamInfo kTwoParams[] = {{"symbol", VT_BSTR, KxParamFlow::In}, {"count", VT_I4, KxParamFlow::In}};
constexpr KxMemberInfo kMember{"GetSome", 1, kTwoParams, 2};
constexpr KxMemberInfo kNoParams{"Ping", 2, nullptr, 0};
const KxMemberInfo* const kMembers[] = {&kMember, &kNoParams};

struct Case {
  const char* name;
  std::vector<ParamDescription> descriptions;
  std::string gap;
};

// Lets googletest print a failing case by its name instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class DescriptionGap : public testing::TestWithParam<Case> {};

TEST_P(DescriptionGap, NamesWhatIsMissingOrStale) {
  EXPECT_EQ(descriptionGap(kMembers, GetParam().descriptions), GetParam().gap);
}

// The last lambda uses Case::name as the test-name suffix, so each name must be unique and a valid
// identifier. In sameNameOtherMember the text for Ping count does not stand in for GetSome count.
// The missing parameter is reported and the stale Ping entry is not, because missing ones are
// checked first.
INSTANTIATE_TEST_SUITE_P(
    Cases, DescriptionGap,
    testing::Values(
        Case{"complete", {{"GetSome", "symbol", "a"}, {"GetSome", "count", "b"}}, ""},
        Case{"missing",
             {{"GetSome", "symbol", "a"}},
             "no description for parameter count of GetSome: add one to tools/kxdoc/kxdoc_parameters.cpp"},
        Case{"sameNameOtherMember",
             {{"GetSome", "symbol", "a"}, {"Ping", "count", "b"}},
             "no description for parameter count of GetSome: add one to tools/kxdoc/kxdoc_parameters.cpp"},
        Case{"staleParameter",
             {{"GetSome", "symbol", "a"}, {"GetSome", "count", "b"}, {"GetSome", "since", "c"}},
             "the description of GetSome since names no parameter of the type library: remove or rename it in "
             "tools/kxdoc/kxdoc_parameters.cpp"},
        Case{"unknownMember",
             {{"GetSome", "symbol", "a"}, {"GetSome", "count", "b"}, {"Gone", "symbol", "c"}},
             "the description of Gone symbol names no parameter of the type library: remove or rename it in "
             "tools/kxdoc/kxdoc_parameters.cpp"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The size check proves that each of the three real tables is gathered once; the second check runs
// the real description table against them.
TEST(DescriptionTable, CoversTheTypeLibrary) {
  const std::vector<const KxMemberInfo*> members = typeLibraryMembers();
  EXPECT_EQ(members.size(), std::size(kKxServerMethods) + std::size(kQuarnelVersionMethods) +
                                std::size(kKxClientEvents));
  EXPECT_EQ(descriptionGap(members, paramDescriptions()), "");
}

}  // namespace
}  // namespace kxdoc
