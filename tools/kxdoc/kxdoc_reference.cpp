/*
 * Builds the Markdown reference of the three automation interfaces. Its inputs are the
 * type-library member tables, the purpose and enumerated-parameter tables, the per-parameter
 * descriptions and the enumerations passed in by the caller. writeReference first runs checkTables
 * and writes nothing unless every check passes. It then writes the fixed introduction, the value
 * conventions and the order-id section, then one section per interface in kInterfaces order, and
 * finally the enumerations. Every lookup is a linear scan with exact `strcmp`, so a name that
 * differs only in case is treated as missing.
 */
#include "kxdoc_reference.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <sstream>

#include "kxdoc_coverage.h"
#include "kxdoc_parameters.h"
#include "kxdoc_purposes.h"
#include "quarnel3/quarnel3.h"

namespace kxdoc {
namespace {

struct TypeName {
  VARTYPE type;
  const char* cpp;
  const char* variant;
};

// Maps a parameter's VARTYPE to the name used in signatures and to the `VT_` name used in the
// Variant column. A type missing from this list prints as "?" in both places.
constexpr TypeName kTypeNames[] = {
    {VT_BSTR, "BSTR", "VT_BSTR"}, {VT_I4, "LONG", "VT_I4"},   {VT_INT, "INT", "VT_INT"},
    {VT_R8, "DOUBLE", "VT_R8"},   {VT_DATE, "DATE", "VT_DATE"}, {VT_BOOL, "VARIANT_BOOL", "VT_BOOL"},
    {VT_UI2, "USHORT", "VT_UI2"}, {VT_I1, "CHAR", "VT_I1"},
};

struct FlowName {
  KxParamFlow flow;
  const char* attribute;
  const char* direction;
};

// The attribute goes into method signatures and the direction goes into the Direction column. A
// flow missing from this list falls back to the first entry, so it prints as "[in]" and "in".
constexpr FlowName kFlowNames[] = {
    {KxParamFlow::In, "[in]", "in"},
    {KxParamFlow::Out, "[out]", "out"},
    {KxParamFlow::RetVal, "[out, retval]", "return value"},
};

// `events` selects the table header "Event" or "Method". It also selects a signature that starts
// with `void` and has no flow attributes, instead of one that starts with `HRESULT`.
struct Interface {
  const char* name;
  const char* heading;
  std::span<const KxMemberInfo> members;
  bool events;
};

// The order of this array sets both the order of the sections in the reference and the search
// order used by findMember.
const Interface kInterfaces[] = {
    {"IKxServer", "Methods of IKxServer (\"Kexora server connection\")", kKxServerMethods, false},
    {"IQuarnelVersion", "Methods of IQuarnelVersion (\"Quarnel3 version interface\")", kQuarnelVersionMethods, false},
    {"_IKxClient", "Events of _IKxClient (\"Kexora client sink\")", kKxClientEvents, true},
};

const TypeName& typeName(VARTYPE type) {
  // A function-local static, so the returned reference stays valid after the call returns.
  static const TypeName unknown{0, "?", "?"};
  for (const TypeName& entry : kTypeNames) {
    if (entry.type == type) return entry;
  }
  return unknown;
}

const FlowName& flowName(KxParamFlow flow) {
  for (const FlowName& entry : kFlowNames) {
    if (entry.flow == flow) return entry;
  }
  return kFlowNames[0];
}

// Returns null for a member that has no purpose line. writeInterface only runs after checkTables
// has confirmed that every member has one.
const char* purposeOf(const char* member) {
  for (const Purpose& p : purposes()) {
    if (std::strcmp(p.member, member) == 0) return p.text;
  }
  return nullptr;
}

const char* enumerationOf(const char* member, const char* param) {
  for (const EnumeratedParam& e : enumeratedParams()) {
    if (std::strcmp(e.member, member) == 0 && std::strcmp(e.param, param) == 0) return e.enumeration;
  }
  return nullptr;
}

// The text for the Description column. checkTables refuses the reference while descriptionGap
// reports any missing text.
const char* descriptionOf(const char* member, const char* param) {
  for (const ParamDescription& d : paramDescriptions()) {
    if (std::strcmp(d.member, member) == 0 && std::strcmp(d.param, param) == 0) return d.text;
  }
  return nullptr;
}

// The declared type: the enumeration where the parameter takes one.
std::string declaredType(const KxMemberInfo& member, const KxParamInfo& param) {
  const char* enumeration = enumerationOf(member.name, param.name);
  // The enumeration name, if there is one, replaces the VARTYPE's name. For example, `state` of
  // `UpdateOrder` prints as `KxOrder_State`. Any flow other than In then adds a star, so an `[out,
  // retval]` LONG is shown as `LONG*`.
  std::string type = enumeration ? enumeration : typeName(param.type).cpp;
  return param.flow == KxParamFlow::In ? type : type + "*";
}

std::string signature(const KxMemberInfo& member, bool event) {
  // For example, a method with one `[in]` BSTR `x` gives "HRESULT Name([in] BSTR x)", while an
  // event with the same parameter gives "void Name(BSTR x)".
  std::string text = std::string(event ? "void " : "HRESULT ") + member.name + "(";
  for (int i = 0; i < member.paramCount; ++i) {
    const KxParamInfo& param = member.params[i];
    if (i) text += ", ";
    if (!event) text += std::string(flowName(param.flow).attribute) + " ";
    text += declaredType(member, param) + " " + param.name;
  }
  return text + ")";
}

void writeParams(std::ostream& out, const KxMemberInfo& member) {
  // A member without parameters gets no table at all, not even an empty header.
  if (member.paramCount == 0) return;
  out << "| Parameter | Type | Variant | Direction | Description |\n|---|---|---|---|---|\n";
  for (int i = 0; i < member.paramCount; ++i) {
    const KxParamInfo& param = member.params[i];
    out << "| `" << param.name << "` | `" << declaredType(member, param) << "` | " << typeName(param.type).variant
        << " | " << flowName(param.flow).direction << " | " << descriptionOf(member.name, param.name) << " |\n";
  }
  out << "\n";
}

// Makes two passes over the same members: a summary table first, then one section per member with
// its signature, purpose line and parameter table, all in the same order.
void writeInterface(std::ostream& out, const Interface& interface) {
  out << "## " << interface.heading << "\n\n| " << (interface.events ? "Event" : "Method")
      << " | DISPID | Purpose |\n|---|---|---|\n";
  for (const KxMemberInfo& member : interface.members) {
    out << "| `" << member.name << "` | " << member.dispid << " | " << purposeOf(member.name) << " |\n";
  }
  out << "\n";
  for (const KxMemberInfo& member : interface.members) {
    out << "### " << member.name << "\n\n```cpp\n" << signature(member, interface.events) << "\n```\n\n"
        << purposeOf(member.name) << "\n\n";
    writeParams(out, member);
  }
}

void writeEnumerations(std::ostream& out, const std::vector<Enumeration>& enumerations) {
  // The fixed sentence is written before the loop, so it appears even when the enumeration list is
  // empty.
  out << "## Enumerations\n\nPassed and fired as their numbers (`VT_I4`; `portfolioStatus` of `AddPortfolio` as "
         "`VT_I1`).\n\n";
  for (const Enumeration& enumeration : enumerations) {
    out << "### " << enumeration.name << "\n\n| Name | Value |\n|---|---|\n";
    for (const Enumerator& value : enumeration.values) out << "| `" << value.name << "` | " << value.value << " |\n";
    out << "\n";
  }
}

// How values are written, once for all the Description columns.
constexpr const char* kConventions =
    "## Values\n\n"
    "- **Dates** (`DATE`) are automation dates: days since 1899-12-30 00:00, the time of day as the fraction "
    "(40968.4377 is 2012-02-29 10:30:15), taken from the server's times to the second with no time-zone "
    "conversion. 0 stands for no date.\n"
    "- **Prices** are in the security's own price units, as its quotes give them (`decimals` and `step` of "
    "`AddSymbol` tell their precision). **Amounts and volumes** are in lots (`lot_size` of `AddSymbol` units "
    "each). Money is in the portfolio's money as the server counts it.\n"
    "- **No value**: a number the server sends without digits arrives as NaN; a field that a record does not "
    "carry as 0 (or NaN where its row says so); a text as an empty or a null BSTR.\n"
    "- **Order, trade and order-id numbers** are 64-bit numbers written as decimal text.\n\n";

// The two numbers of an order, which CancelOrder and MoveOrder link to.
constexpr const char* kOrderIds =
    "## Order ids: `orderno` and `orderid`\n\n"
    "The server keeps two numbers for every order, both 64-bit and passed as decimal text:\n\n"
    "- the **order number**: the number the server gives the order when it takes it. `CancelOrder` and "
    "`MoveOrder` take this one, in their parameter named `orderid`;\n"
    "- the **order id**: a second number the server carries in its order records. No method takes it.\n\n"
    "The event fields named `orderid` are not all the same number:\n\n"
    "| Event | Order number | Order id |\n|---|---|---|\n"
    "| `OrderSucceeded`, `OrderFailed` | `orderid` | |\n"
    "| `UpdateOrder` | `orderno` | `orderid` |\n"
    "| `SetMyOrder` | `no` | `id` |\n"
    "| `AddTrade` | `orderid` | |\n"
    "| `SetMyTrade` | `orderno` | |\n"
    "| `SetMyClosePos` | `order_open`, `order_close` | |\n"
    "| `OrderCancelSucceeded`, `OrderCancelFailed`, `OrderMoveSucceeded`, `OrderMoveFailed` | `orderid` | |\n\n"
    "To cancel or move an order, pass its order number: `orderid` of `OrderSucceeded` for an order just placed, "
    "else `orderno` of an `UpdateOrder` or `no` of a `SetMyOrder` row. To go from one number to the other, find "
    "the `UpdateOrder` event or `SetMyOrder` row of the order (by the number you have, or by its `cookie`): it "
    "carries both. An order id passed to `CancelOrder` or `MoveOrder` is read as an order number: not the order "
    "meant.\n\n";

// Lets a check report its reason and fail in a single return statement. `error` must not be null.
bool fail(std::string* error, const std::string& reason) {
  *error = reason;
  return false;
}

// Searches every interface and returns the first match. A purpose line is therefore accepted if
// its name exists in any interface, not only the interface under whose comment it sits.
const KxMemberInfo* findMember(const char* name) {
  for (const Interface& interface : kInterfaces) {
    for (const KxMemberInfo& member : interface.members) {
      if (std::strcmp(member.name, name) == 0) return &member;
    }
  }
  return nullptr;
}

// The checks run in a fixed order and stop at the first failure, so only one reason is reported
// per run: a missing purpose line, then a purpose line with no member, then an unknown
// enumeration, then any gap in the descriptions.
bool checkTables(const std::vector<Enumeration>& enumerations, std::string* error) {
  for (const Interface& interface : kInterfaces) {
    for (const KxMemberInfo& member : interface.members) {
      if (!purposeOf(member.name)) return fail(error, std::string("no purpose line for ") + member.name);
    }
  }
  for (const Purpose& p : purposes()) {
    if (!findMember(p.member)) return fail(error, std::string("a purpose line names no member: ") + p.member);
  }
  for (const EnumeratedParam& e : enumeratedParams()) {
    const bool known = std::any_of(enumerations.begin(), enumerations.end(),
                                   [&](const Enumeration& en) { return en.name == e.enumeration; });
    if (!known) return fail(error, std::string("unknown enumeration ") + e.enumeration);
  }
  const std::vector<const KxMemberInfo*> members = typeLibraryMembers();
  const std::string gap = descriptionGap(members, paramDescriptions());
  // An empty gap means the tables are complete. Otherwise `fail` stores the gap text as the error
  // and the function returns false.
  return gap.empty() || fail(error, gap);
}

}  // namespace

// On failure only `*error` is set and `*text` is left unchanged. On success `*text` receives the
// whole document and `*error` is not touched.
bool writeReference(const std::vector<Enumeration>& enumerations, std::string* text, std::string* error) {
  if (!checkTables(enumerations, error)) return false;
  std::ostringstream out;
  out << "# Method and event reference\n\n"
         "The automation interfaces of `KxServer` (ProgID \"" << kKxServerProgId << "\"), as the component's type "
         "library declares them. Names are matched without regard to case by `GetIDsOfNames`. Every event "
         "parameter is passed by value; kxcli and the Python package name the fields of an event exactly as its "
         "parameters here.\n\n"
         "This file is generated by `kxdoc` from the type-library tables in `include/quarnel3/quarnel3.h`: "
         "regenerate it with `cmake --build build --target kxdoc_reference`.\n\n"
      << kConventions << kOrderIds;
  // Interfaces come before the enumerations, because the Type columns refer to enumeration names
  // that are listed further down.
  for (const Interface& interface : kInterfaces) writeInterface(out, interface);
  writeEnumerations(out, enumerations);
  *text = out.str();
  return true;
}

}  // namespace kxdoc
