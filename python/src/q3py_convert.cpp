/*
 * Turns queued EventData into Python objects while the GIL is held. setTyped registers a dataclass
 * plan per event: the class, slot descriptors, field kinds and enum mappings. These plans sit in
 * one process-wide table that is never freed. An instance is allocated with tp_alloc and each
 * field is then set through its descriptor, so __init__ does not run. Each Converter caches
 * interned event names, per-event parameter keys and the last date object. convertBatch picks the
 * dict, the dataclass or the callbacks tuple for each entry, and typedFromDict builds the same
 * dataclass from an event dict.
 */
#include "q3py_convert.h"

#include <iterator>

#include "q3py_values.h"
#include "quarnel3/quarnel3.h"

namespace py = pybind11;

namespace q3py {

namespace {

// Takes ownership of the new reference a C API call returns; a null result means Python has set an
// exception, which is rethrown as error_already_set.
py::object steal(PyObject* object) {
  if (!object) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(object);
}

}  // namespace

namespace {

// One dataclass field: a borrowed descriptor that Typed::owned keeps alive, the kind that picks
// the conversion, and for enums a dict from integer to member plus the callable used when the dict
// has no entry.
struct Field {
  PyObject* descriptor;
  FieldKind kind;
  py::object mapping;
  py::object fallback;
};

struct Typed {
  py::object cls;
  std::vector<Field> fields;
  std::vector<py::object> owned;  // keeps the descriptors alive
};

// Made once by the package, used with the GIL held; never destroyed, so that
// no Python object is released after the interpreter has gone.
std::vector<Typed>& typedPlans() {
  static auto* plans = new std::vector<Typed>();
  return *plans;
}

const Typed& planOf(uint16_t event) {
  const std::vector<Typed>& plans = typedPlans();
  // An event beyond the table, or one with no registered class, raises RuntimeError in Python.
  if (event >= plans.size() || !plans[event].cls) throw std::runtime_error("no dataclass for the event");
  return plans[event];
}

py::object newInstance(const Typed& plan) {
  auto* type = reinterpret_cast<PyTypeObject*>(plan.cls.ptr());
  // tp_alloc returns a zeroed instance without running __init__; the callers then set every field
  // of the plan.
  return steal(type->tp_alloc(type, 0));
}

void setField(const Field& field, const py::object& instance, PyObject* value) {
  // Calls the descriptor's setter directly, as setattr would for a slot; a negative return means
  // an exception is set.
  if (Py_TYPE(field.descriptor)->tp_descr_set(field.descriptor, instance.ptr(), value) < 0) {
    throw py::error_already_set();
  }
}

py::object member(const Field& field, py::object number) {
  // A hit returns the mapped member. A miss with no error pending calls fallback with the number.
  if (PyObject* found = PyDict_GetItemWithError(field.mapping.ptr(), number.ptr())) {
    return py::reinterpret_borrow<py::object>(found);
  }
  if (PyErr_Occurred()) throw py::error_already_set();
  return field.fallback(number);
}

py::object emptyText() { return steal(PyUnicode_FromStringAndSize("", 0)); }

// A field from a value of the dict events' kind.
py::object fromPython(const Field& field, py::handle value) {
  const bool none = value.is_none();
  switch (field.kind) {
    case FieldKind::kRaw:
      return py::reinterpret_borrow<py::object>(value);
    case FieldKind::kText:
      // kText turns None into "" and kOptionalText keeps None; any other value is passed through
      // str().
      return none ? emptyText() : py::str(value);
    case FieldKind::kOptionalText:
      return none ? py::none() : py::object(py::str(value));
    case FieldKind::kDate:
      // Only an object that isDate accepts is kept; every other value becomes None.
      return isDate(value.ptr()) ? py::reinterpret_borrow<py::object>(value) : py::none();
    case FieldKind::kEnum:
    case FieldKind::kOptionalEnum: {
      py::object number = py::reinterpret_borrow<py::object>(value);
      // For kOptionalEnum only an integer equal to 0 gives None; every other value, None included,
      // goes through member().
      if (field.kind == FieldKind::kOptionalEnum && !none && PyLong_Check(value.ptr()) &&
          PyLong_AsLong(value.ptr()) == 0) {
        return py::none();
      }
      return member(field, std::move(number));
    }
  }
  return py::none();
}

}  // namespace

void setTyped(uint16_t event, py::object cls, py::list fields) {
  if (!PyType_Check(cls.ptr())) throw py::type_error("not a class");
  std::vector<Typed>& plans = typedPlans();
  // The table grows to cover the event. Slots with no plan hold an empty Typed whose null cls
  // makes planOf and hasTyped treat them as unset.
  if (event >= plans.size()) plans.resize(event + 1u);
  Typed typed;
  for (const py::handle item : fields) {
    // Each item is a tuple of descriptor, kind, mapping and fallback; a descriptor with no setter
    // raises TypeError.
    const auto spec = item.cast<py::tuple>();
    py::object descriptor = spec[0];
    if (!Py_TYPE(descriptor.ptr())->tp_descr_set) throw py::type_error("a field's descriptor cannot be set");
    typed.fields.push_back(Field{descriptor.ptr(), static_cast<FieldKind>(spec[1].cast<int>()), spec[2], spec[3]});
    typed.owned.push_back(std::move(descriptor));
  }
  typed.cls = std::move(cls);
  // Replaces any earlier plan for this event, for every client in the process.
  plans[event] = std::move(typed);
}

// The parameters' names as interned strings, per event; never destroyed.
const std::vector<py::object>& keysOf(uint16_t event, const std::vector<std::string>& names) {
  static auto* keys = new std::vector<std::vector<py::object>>();
  // Keys are cached per event and rebuilt only when the number of names changes.
  if (event >= keys->size()) keys->resize(event + 1u);
  std::vector<py::object>& out = (*keys)[event];
  if (out.size() != names.size()) {
    out.clear();
    for (const std::string& name : names) out.push_back(steal(PyUnicode_InternFromString(name.c_str())));
  }
  return out;
}

py::object typedFromDict(uint16_t event, const std::vector<std::string>& names, py::dict fields) {
  const Typed& plan = planOf(event);
  const std::vector<py::object>& keys = keysOf(event, names);
  py::object out = newInstance(plan);
  for (size_t i = 0; i < plan.fields.size(); ++i) {
    // Field i is looked up by the i-th name. A field past the names, or a name absent from the
    // dict, is read as None and then converted by its kind, so a kText field becomes "".
    PyObject* found = i < keys.size() ? PyDict_GetItemWithError(fields.ptr(), keys[i].ptr()) : nullptr;
    if (!found && PyErr_Occurred()) throw py::error_already_set();
    setField(plan.fields[i], out, fromPython(plan.fields[i], found ? py::handle(found) : py::handle(Py_None)).ptr());
  }
  return out;
}

bool Converter::hasTyped(uint16_t event) const {
  const std::vector<Typed>& plans = typedPlans();
  // A slot that exists only because of a resize has no class and counts as untyped.
  return event < plans.size() && plans[event].cls;
}

py::object Converter::name(uint16_t event) {
  if (event >= names_.size()) names_.resize(event + 1u);
  if (!names_[event]) {
    // An index outside the event table gets the empty string as its name.
    const char* text = event < std::size(kKxClientEvents) ? kKxClientEvents[event].name : "";
    names_[event] = steal(PyUnicode_InternFromString(text));
  }
  return names_[event];
}

py::object Converter::dict(const EventData& data) {
  if (data.event >= keys_.size()) keys_.resize(data.event + 1u);
  std::vector<py::object>& keys = keys_[data.event];
  // Keys come from the router's names for the event and are rebuilt when the value count differs;
  // if the count still differs after the rebuild, RuntimeError is raised.
  if (keys.size() != data.values.size()) {
    keys.clear();
    for (const std::string& key : router_->names(data.event)) keys.push_back(steal(PyUnicode_InternFromString(key.c_str())));
    if (keys.size() != data.values.size()) throw std::runtime_error("an event's fields are not known");
  }
  py::dict out;
  // The "event" key comes first, followed by one key per value in order.
  out[py::str("event")] = name(data.event);
  for (size_t i = 0; i < keys.size(); ++i) {
    if (PyDict_SetItem(out.ptr(), keys[i].ptr(), toPython(data.values[i]).ptr()) < 0) throw py::error_already_set();
  }
  return out;
}

py::object Converter::date(double value) {
  // Consecutive equal dates share one object, so two quotes with the same date value get the same
  // datetime. Date 0 caches None. lastDate_ starts at -1 with no object, so the first call
  // converts.
  if (value == lastDate_ && lastDateObject_) return lastDateObject_;
  py::object out = value != 0 ? dateValue(value) : py::none();
  lastDate_ = value;
  lastDateObject_ = out;
  return out;
}

namespace {

// A field from the queued value.
py::object fromValue(const Field& field, const kxcli::Value& value, Converter& converter) {
  using Kind = kxcli::Value::Kind;
  switch (field.kind) {
    case FieldKind::kRaw:
    case FieldKind::kOptionalText:
      return toPython(value);
    case FieldKind::kText:
      // Only kText turns a null into ""; kRaw and kOptionalText hand the null to toPython.
      return value.kind() == Kind::kNull ? emptyText() : toPython(value);
    case FieldKind::kDate:
      // Dates use the converter's one-entry cache; a value of any other kind gives None.
      return value.kind() == Kind::kDate ? converter.date(value.asNumber()) : py::none();
    case FieldKind::kEnum:
    case FieldKind::kOptionalEnum:
      // Only an integer 0 gives None for kOptionalEnum; any other value is looked up as a member.
      if (field.kind == FieldKind::kOptionalEnum && value.kind() == Kind::kInteger && value.asInteger() == 0) {
        return py::none();
      }
      return member(field, toPython(value));
  }
  return py::none();
}

}  // namespace

py::object Converter::typed(const EventData& data) {
  const Typed& plan = planOf(data.event);
  py::object out = newInstance(plan);
  for (size_t i = 0; i < plan.fields.size(); ++i) {
    const Field& f = plan.fields[i];
    // A parameter the server left out (none today) is None rather than unset.
    setField(f, out, i < data.values.size() ? fromValue(f, data.values[i], *this).ptr() : Py_None);
  }
  return out;
}

py::list convertBatch(Converter& converter, const Entries& batch, Form form, const std::vector<uint8_t>& forms) {
  // The list is pre-sized and filled with PyList_SET_ITEM, which steals each reference, so
  // release() hands the item over without a second decrement.
  py::list out(batch.size());
  size_t at = 0;
  for (const Entry& entry : batch) {
    py::object item;
    if (!entry.data) {
      // An entry without data marks the end of a query answer and becomes ("", row event name,
      // rows).
      item = py::make_tuple(py::str(""), converter.name(entry.rowEvent), entry.rows);
    } else if (form == Form::kDicts) {
      item = converter.dict(*entry.data);
    } else if (form == Form::kTyped) {
      item = converter.typed(*entry.data);
    } else {
      const uint16_t event = entry.data->event;
      // Events outside `forms` default to the dict only. The dataclass is built only when bit 2 is
      // set and a class is registered; otherwise its slot is None.
      const uint8_t wanted = event < forms.size() ? forms[event] : 1;
      py::object fields = (wanted & 1) ? converter.dict(*entry.data) : py::none();
      py::object typed = (wanted & 2) && converter.hasTyped(event) ? converter.typed(*entry.data) : py::none();
      item = py::make_tuple(converter.name(event), std::move(fields), std::move(typed));
    }
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(at++), item.release().ptr());
  }
  return out;
}

}  // namespace q3py
