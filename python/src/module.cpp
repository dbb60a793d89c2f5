// toneprobe._core: the library's exports and the measurement layer, for
// the Python package (python/toneprobe/ holds its documented front).
#include <pybind11/pybind11.h>

#include "analysis.hpp"
#include "latency_measurement.hpp"
#include "low_level.hpp"
#include "response_measurement.hpp"
#include "sample_source.hpp"
#include "settings.hpp"
#include "toneprobe.h"

PYBIND11_MODULE(_core, m) {
    m.doc() = "libtoneprobe.so and the measurement layer, over numpy arrays";
    // A SourceError that leaves a binding uncaught, for instance from path_source, arrives in
    // Python as this class. It derives from RuntimeError, so callers can tell it from the
    // ValueError raised for wrong arguments.
    pybind11::register_exception<toneprobe::sources::SourceError>(m, "SourceError", PyExc_RuntimeError);
    m.attr("FRAME_LENGTH") = TONEPROBE_FRAME_LENGTH;
    m.attr("REPORTED_BINS") = TONEPROBE_REPORTED_BINS;
    // As a tuple the version compares number by number: (1, 10, 0) sorts after (1, 9, 0), which
    // text would get wrong.
    m.attr("LIBRARY_VERSION") = pybind11::make_tuple(TONEPROBE_VERSION_MAJOR, TONEPROBE_VERSION_MINOR,
                                                     TONEPROBE_VERSION_PATCH);
    toneprobe::python::bind_low_level(m);
    toneprobe::python::bind_analysis(m);
    toneprobe::python::bind_latency(m);
    toneprobe::python::bind_settings(m);
    toneprobe::python::bind_response(m);
}
