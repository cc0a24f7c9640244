// A batch of queued events made into Python objects under one hold of the
// GIL: dicts named as kxcli's JSON lines, or the typed dataclasses built
// straight from the values (no dict in between), or both for the callbacks.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <vector>

#include "q3py_channels.h"

namespace q3py {

// How a dataclass field is made from its value.
enum class FieldKind : int {
  kRaw = 0,           // the value as it is (float, int)
  kText = 1,          // a null text is ""
  kOptionalText = 2,  // a null text is None
  kDate = 3,          // datetime, None for no date (the automation date 0 too)
  kEnum = 4,          // the IntEnum member (mapping first, else fallback(int))
  kOptionalEnum = 5,  // the same, 0 is None
};

// The dataclass of an event, for every client of the process: `fields` are
// (slot descriptor, kind, mapping, fallback) in the order of the event's
// parameters.
void setTyped(uint16_t event, pybind11::object cls, pybind11::list fields);
// The dataclass of an event dict ({"event": name, parameter: value, ...}),
// keyed by the type library's parameter names; a missing one is None.
pybind11::object typedFromDict(uint16_t event, const std::vector<std::string>& names, pybind11::dict fields);

class Converter {
 public:
  explicit Converter(std::shared_ptr<Router> router) : router_(std::move(router)) {}

  bool hasTyped(uint16_t event) const;
  pybind11::object name(uint16_t event);
  pybind11::object dict(const EventData& data);
  pybind11::object typed(const EventData& data);
  // Quotes of one second share their datetime.
  pybind11::object date(double value);

 private:
  std::shared_ptr<Router> router_;
  std::vector<pybind11::object> names_;
  std::vector<std::vector<pybind11::object>> keys_;
  double lastDate_ = -1;
  pybind11::object lastDateObject_;
};

// What a channel hands to Python.
enum class Form : int {
  kCallbacks = 0,  // (name, dict or None, dataclass or None); ("", row event, rows) for an end of answer
  kDicts = 1,
  kTyped = 2,
};

// `forms` (kCallbacks only): per event, bit 1 for the dict, bit 2 for the dataclass.
pybind11::list convertBatch(Converter& converter, const Entries& batch, Form form, const std::vector<uint8_t>& forms);

}  // namespace q3py
