// Runs the tool's core on one input, in the current directory, and compares the
// outcome with the reference model. Shared by the differential tests and the fuzzer.
#pragma once

#include <cstddef>
#include <string>

#include "support/reference_model.h"

// Empty when the tool and the model agree: the same echo on standard output, and either
// the same failure message (the tool leaving no output file) or byte-identical files.
// Otherwise what differs. Inputs declaring more than `max_nodes` nodes are skipped
// (and agree). `workers` edge-phase workers take turns on chunks of `chunk_size`.
std::string compare_with_model(const std::string& input, size_t chunk_size, unsigned workers = 2,
                               long max_nodes = 1L << 31);

// The same for a plain (not compressed) input whose model outcome `want` is known
// already: a large input is modelled once for many runs.
std::string compare_with_model(const std::string& input, const model::Outcome& want, size_t chunk_size,
                               unsigned workers);

// The same for a plain input named with `suffix` (".gz", ".zst", ".bz2", ".xz"), so that
// its outputs are written in that format: decoded, they must be what the model gives.
// `written` gets both outputs' bytes as written, for comparing runs byte for byte.
std::string compare_with_model_written_as(const std::string& input, const std::string& suffix, size_t chunk_size,
                                          unsigned workers, std::string& written);
