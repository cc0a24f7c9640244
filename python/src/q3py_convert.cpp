#include "q3py_convert.h"

#include <iterator>

#include "q3py_values.h"
#include "quarnel3/quarnel3.h"

namespace py = pybind11;

namespace q3py {

namespace {

py::object steal(PyObject* object) {
  if (!object) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(object);
}

}  // namespace

void Converter::setTyped(uint16_t event, py::object cls, py::list fields) {
  if (event >= typed_.size()) typed_.resize(event + 1u);
  Typed typed;
  for (const py::handle item : fields) {
    const auto spec = item.cast<py::tuple>();
    py::object descriptor = spec[0];
    if (!Py_TYPE(descriptor.ptr())->tp_descr_set) throw py::type_error("a field's descriptor cannot be set");
    typed.fields.push_back(Field{descriptor.ptr(), static_cast<FieldKind>(spec[1].cast<int>()), spec[2], spec[3]});
    typed.owned.push_back(std::move(descriptor));
  }
  if (!PyType_Check(cls.ptr())) throw py::type_error("not a class");
  typed.cls = std::move(cls);
  typed_[event] = std::move(typed);
}

py::object Converter::name(uint16_t event) {
  if (event >= names_.size()) names_.resize(event + 1u);
  if (!names_[event]) {
    const char* text = event < std::size(kKxClientEvents) ? kKxClientEvents[event].name : "";
    names_[event] = steal(PyUnicode_InternFromString(text));
  }
  return names_[event];
}

py::object Converter::dict(const EventData& data) {
  if (data.event >= keys_.size()) keys_.resize(data.event + 1u);
  std::vector<py::object>& keys = keys_[data.event];
  if (keys.size() != data.values.size()) {
    keys.clear();
    for (const std::string& key : router_->names(data.event)) keys.push_back(steal(PyUnicode_InternFromString(key.c_str())));
    if (keys.size() != data.values.size()) throw std::runtime_error("an event's fields are not known");
  }
  py::dict out;
  out[py::str("event")] = name(data.event);
  for (size_t i = 0; i < keys.size(); ++i) {
    if (PyDict_SetItem(out.ptr(), keys[i].ptr(), toPython(data.values[i]).ptr()) < 0) throw py::error_already_set();
  }
  return out;
}

py::object Converter::date(double value) {
  if (value == lastDate_ && lastDateObject_) return lastDateObject_;
  py::object out = value != 0 ? dateValue(value) : py::none();
  lastDate_ = value;
  lastDateObject_ = out;
  return out;
}

py::object Converter::field(const Field& field, const kxcli::Value& value) {
  using Kind = kxcli::Value::Kind;
  switch (field.kind) {
    case FieldKind::kRaw:
    case FieldKind::kOptionalText:
      return toPython(value);
    case FieldKind::kText:
      return value.kind() == Kind::kNull ? steal(PyUnicode_FromStringAndSize("", 0)) : toPython(value);
    case FieldKind::kDate:
      return value.kind() == Kind::kDate ? date(value.asNumber()) : py::none();
    case FieldKind::kEnum:
    case FieldKind::kOptionalEnum: {
      py::object number = toPython(value);
      if (field.kind == FieldKind::kOptionalEnum && value.kind() == Kind::kInteger && value.asInteger() == 0) {
        return py::none();
      }
      if (PyObject* member = PyDict_GetItemWithError(field.mapping.ptr(), number.ptr())) {
        return py::reinterpret_borrow<py::object>(member);
      }
      if (PyErr_Occurred()) throw py::error_already_set();
      return field.fallback(number);
    }
  }
  return py::none();
}

py::object Converter::typed(const EventData& data) {
  const Typed& plan = typed_.at(data.event);
  auto* type = reinterpret_cast<PyTypeObject*>(plan.cls.ptr());
  py::object out = steal(type->tp_alloc(type, 0));
  const size_t count = std::min(plan.fields.size(), data.values.size());
  for (size_t i = 0; i < count; ++i) {
    const Field& f = plan.fields[i];
    const py::object value = field(f, data.values[i]);
    if (Py_TYPE(f.descriptor)->tp_descr_set(f.descriptor, out.ptr(), value.ptr()) < 0) throw py::error_already_set();
  }
  // Fields the server left out (none today) stay as a dataclass would not
  // allow: fill them with None rather than leave them unset.
  for (size_t i = count; i < plan.fields.size(); ++i) {
    const Field& f = plan.fields[i];
    if (Py_TYPE(f.descriptor)->tp_descr_set(f.descriptor, out.ptr(), Py_None) < 0) throw py::error_already_set();
  }
  return out;
}

py::list convertBatch(Converter& converter, const Entries& batch, Form form, const std::vector<uint8_t>& forms) {
  py::list out(batch.size());
  size_t at = 0;
  for (const Entry& entry : batch) {
    py::object item;
    if (!entry.data) {
      item = py::make_tuple(py::str(""), converter.name(entry.rowEvent), entry.rows);
    } else if (form == Form::kDicts) {
      item = converter.dict(*entry.data);
    } else if (form == Form::kTyped) {
      item = converter.typed(*entry.data);
    } else {
      const uint16_t event = entry.data->event;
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
