// quarnel3._quarnel3: the extension behind the quarnel3 package. The Python
// side (quarnel3/__init__.py) converts arguments, raises errors and spreads
// the batches of events to callbacks, waiters and streams.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "q3py_client.h"
#include "q3py_simulator.h"
#include "q3py_values.h"
#include "quarnel3/quarnel3.h"

namespace py = pybind11;

namespace {

template <size_t N>
py::list memberNames(const KxMemberInfo (&table)[N]) {
  py::list names;
  for (const KxMemberInfo& m : table) names.append(m.name);
  return names;
}

// Names only the variant types listed here; any other type appears as "?".
const char* typeName(VARTYPE type) {
  switch (type) {
    case VT_BSTR: return "BSTR";
    case VT_I1: return "I1";
    case VT_I4: return "I4";
    case VT_INT: return "INT";
    case VT_UI2: return "UI2";
    case VT_R8: return "R8";
    case VT_DATE: return "DATE";
    case VT_BOOL: return "BOOL";
    default: return "?";
  }
}

const char* flowName(KxParamFlow flow) {
  switch (flow) {
    case KxParamFlow::In: return "in";
    case KxParamFlow::Out: return "out";
    case KxParamFlow::RetVal: return "retval";
  }
  return "?";
}

// {member name: [(parameter name, variant type name, "in"/"out"/"retval"), ...]}
// in declaration order, so that the Python side can be checked against it.
template <size_t N>
py::dict memberParams(const KxMemberInfo (&table)[N]) {
  // Each member maps to a list of (name, type, flow) tuples. A member without parameters gets an
  // empty list, and a repeated member name keeps the later entry.
  py::dict members;
  for (const KxMemberInfo& m : table) {
    py::list params;
    for (int i = 0; i < m.paramCount; ++i) {
      params.append(py::make_tuple(m.params[i].name, typeName(m.params[i].type), flowName(m.params[i].flow)));
    }
    members[m.name] = params;
  }
  return members;
}

void bindClient(py::module_& m) {
  using q3py::ChannelHandle;
  // Held by shared_ptr, so the Client's callbacks property and every Python reference share one
  // handle.
  py::class_<ChannelHandle, std::shared_ptr<ChannelHandle>>(m, "Channel")
      .def("take", &ChannelHandle::take)
      .def("wait_take", &ChannelHandle::waitTake, py::arg("timeout"))
      .def("want", &ChannelHandle::want, py::arg("event"), py::arg("wanted"))
      .def("set_forms", &ChannelHandle::setForms, py::arg("event"), py::arg("dict"), py::arg("typed"))
      .def("dispatched", &ChannelHandle::dispatched)
      .def("clear_wakeup", &ChannelHandle::clearWakeup)
      .def("stats", &ChannelHandle::stats)
      .def("close", &ChannelHandle::close)
      .def_property_readonly("fd", &ChannelHandle::fd);
  // No call guards are needed here, because call, wait_take, the constructor and close release the
  // GIL themselves around the component and their waits. A failed open raises OpenError.
  py::class_<q3py::Client>(m, "Client")
      .def(py::init<const std::string&, size_t>(), py::arg("module_path"), py::arg("capacity"))
      .def("call", &q3py::Client::call, py::arg("method"), py::arg("arguments"))
      .def_property_readonly("callbacks", &q3py::Client::callbacks)
      .def("open_channel", &q3py::Client::openChannel, py::arg("events"), py::arg("capacity"), py::arg("typed"))
      .def("set_policy", &q3py::Client::setPolicy, py::arg("event"), py::arg("symbol"), py::arg("policy"))
      .def("stats", &q3py::Client::stats)
      .def("close", &q3py::Client::close);
}

void bindSimulator(py::module_& m) {
  // start and stop run with the GIL released through call_guard, and firehose defaults to 0.
  py::class_<q3py::Simulator>(m, "Simulator")
      .def(py::init<>())
      .def("start", &q3py::Simulator::start, py::arg("firehose") = 0, py::call_guard<py::gil_scoped_release>())
      .def("stop", &q3py::Simulator::stop, py::call_guard<py::gil_scoped_release>())
      .def("set_fault", &q3py::Simulator::setFault, py::arg("kind"), py::arg("name"), py::arg("times"),
           py::arg("status"), py::arg("delay_ms"))
      .def("clear_faults", &q3py::Simulator::clearFaults)
      .def_property_readonly("running", &q3py::Simulator::running)
      .def_property_readonly("tls_port", &q3py::Simulator::tlsPort)
      .def_property_readonly("plain_port", &q3py::Simulator::plainPort);
}

}  // namespace

PYBIND11_MODULE(_quarnel3, m) {
  // Value conversion is prepared before any binding can convert a value.
  q3py::prepareValues();
  // OpenError subclasses RuntimeError in Python, so a handler for RuntimeError also catches a
  // failed open.
  py::register_exception<q3py::OpenError>(m, "OpenError", PyExc_RuntimeError);
  bindClient(m);
  bindSimulator(m);
  m.def("registered_module", &q3py::registeredModule);
  m.def(
      "set_typed",
      [](const std::string& event, py::object cls, py::list fields) {
        // The event name is resolved first, so an unknown name raises ValueError before setTyped
        // checks the class.
        q3py::setTyped(q3py::eventIndex(event), std::move(cls), std::move(fields));
      },
      py::arg("event"), py::arg("cls"), py::arg("fields"));
  m.def(
      "typed_from_dict",
      [](const std::string& event, py::dict fields) {
        const uint16_t index = q3py::eventIndex(event);
        // Pairs the declared parameter names with the plan's fields by position, matching the keys
        // of the event dicts.
        return q3py::typedFromDict(index, q3py::parameterNames(index), std::move(fields));
      },
      py::arg("event"), py::arg("fields"));
  m.attr("SERVER_METHODS") = memberNames(kKxServerMethods);
  m.attr("VERSION_METHODS") = memberNames(kQuarnelVersionMethods);
  // Every list comes from a static table in its declared order, so an event's position in EVENTS
  // equals its eventIndex.
  m.attr("EVENTS") = memberNames(kKxClientEvents);
  m.attr("SERVER_METHOD_PARAMS") = memberParams(kKxServerMethods);
  m.attr("VERSION_METHOD_PARAMS") = memberParams(kQuarnelVersionMethods);
  m.attr("EVENT_PARAMS") = memberParams(kKxClientEvents);
  // The ProgID that registered_module looks up.
  m.attr("PROG_ID") = kKxServerProgId;
}
