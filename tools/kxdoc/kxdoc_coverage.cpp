/*
 * Checks, in two passes, that a table of parameter descriptions matches the parameters of the type
 * library's members by name. typeLibraryMembers gathers pointers to the entries of three member
 * tables. descriptionGap first looks for a parameter that has no description and, only if none is
 * missing, for a description that names no parameter. It returns a message for the first hit only.
 */
#include "kxdoc_coverage.h"

#include <algorithm>
#include <cstring>

namespace kxdoc {
namespace {

// Exact, case-sensitive byte comparison; both arguments must point to terminated strings.
bool same(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

std::span<const KxParamInfo> paramsOf(const KxMemberInfo& member) {
  // A member with paramCount 0 yields an empty span, so its params pointer may be null.
  return {member.params, static_cast<size_t>(member.paramCount)};
}

bool described(std::span<const ParamDescription> descriptions, const char* member, const char* param) {
  return std::any_of(descriptions.begin(), descriptions.end(),
                     [&](const ParamDescription& d) { return same(d.member, member) && same(d.param, param); });
}

bool exists(std::span<const KxMemberInfo* const> members, const ParamDescription& d) {
  return std::any_of(members.begin(), members.end(), [&](const KxMemberInfo* m) {
    const std::span<const KxParamInfo> params = paramsOf(*m);
    return same(m->name, d.member) &&
           std::any_of(params.begin(), params.end(), [&](const KxParamInfo& p) { return same(p.name, d.param); });
  });
}

}  // namespace

// The pointers point into the three tables themselves, in this order: server methods, version
// methods, client events.
std::vector<const KxMemberInfo*> typeLibraryMembers() {
  std::vector<const KxMemberInfo*> members;
  for (std::span<const KxMemberInfo> table :
       {std::span<const KxMemberInfo>(kKxServerMethods), std::span<const KxMemberInfo>(kQuarnelVersionMethods),
        std::span<const KxMemberInfo>(kKxClientEvents)}) {
    for (const KxMemberInfo& member : table) members.push_back(&member);
  }
  return members;
}

std::string descriptionGap(std::span<const KxMemberInfo* const> members,
                           std::span<const ParamDescription> descriptions) {
  for (const KxMemberInfo* member : members) {
    for (const KxParamInfo& param : paramsOf(*member)) {
      if (described(descriptions, member->name, param.name)) continue;
      return std::string("no description for parameter ") + param.name + " of " + member->name +
             ": add one to tools/kxdoc/kxdoc_parameters.cpp";
    }
  }
  for (const ParamDescription& d : descriptions) {
    if (exists(members, d)) continue;
    return std::string("the description of ") + d.member + " " + d.param +
           " names no parameter of the type library: remove or rename it in tools/kxdoc/kxdoc_parameters.cpp";
  }
  return std::string();
}

}  // namespace kxdoc
