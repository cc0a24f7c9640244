// Whether the description table covers the type library: every parameter of
// every member has a text and every text names a parameter that exists.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "kxdoc_parameters.h"
#include "quarnel3/quarnel3.h"

namespace kxdoc {

// The methods of IKxServer and IQuarnelVersion and the events of _IKxClient.
std::vector<const KxMemberInfo*> typeLibraryMembers();

// The first gap found, as a message that says what to add or remove; empty
// when the descriptions cover the members exactly.
std::string descriptionGap(std::span<const KxMemberInfo* const> members,
                           std::span<const ParamDescription> descriptions);

}  // namespace kxdoc
