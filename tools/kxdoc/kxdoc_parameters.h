// What each parameter of a method and each field of an event means: one text
// per (member, parameter) of the type library, shown in the Description
// column of the reference. The reference is refused while a parameter has no
// text, so a new member cannot go out undocumented.
#pragma once

#include <span>

namespace kxdoc {

struct ParamDescription {
  const char* member;
  const char* param;
  const char* text;
};

std::span<const ParamDescription> paramDescriptions();

}  // namespace kxdoc
