// The forms of the limits: text, JSON, CSV and Markdown for people and job
// scripts, and the configuration of the schedulers that scale a limit by a
// factor they are given (schedulerforms.hpp): LSF's host models, the PBS
// MoM's multipliers and HTCondor's startd attributes. Each but the CSV
// begins with what was measured, when and with which build.
#ifndef SPEEDGAUGE_FLEET_OUTPUT_LIMITSFORMS_HPP
#define SPEEDGAUGE_FLEET_OUTPUT_LIMITSFORMS_HPP

#include <string>
#include <vector>

#include "fleet/summary/limits.hpp"

namespace speedgauge::fleet {

enum class LimitsFormat { text, json, csv, markdown, html, lsf, pbs, condor, sge };

// limitscomments is what stands behind the limits, a line each, the text
// from outside as it came: each form shows it by its own rule.
std::vector<std::string> limitscomments(const Limits &l);

// lsfmodelname is a CPU model's name as an LSF model name: its letters and
// digits, each run of others one _, at most 39 characters, "model" for none.
std::string lsfmodelname(const std::string &group);

// The CPU factor, $cputmult and startd attributes are written with
// FACTOR_DECIMALS decimals.
constexpr int FACTOR_DECIMALS = 3;

// The names of the startd attributes of the HTCondor form.
constexpr const char *CONDOR_LIMIT = "SpeedgaugeLimitSeconds";
constexpr const char *CONDOR_FACTOR = "SpeedgaugeFactor";

// SGE_QUEUE is the queue the Grid Engine form sets limits in unless told.
constexpr const char *SGE_QUEUE = "all.q";

std::string formatlimits(const Limits &l, LimitsFormat f, const std::string &queue = SGE_QUEUE);

// formatnode is one node's block of a scheduler's form (lsf, pbs, condor),
// after the comments, for a file of that node alone; of another form, its
// limit and a newline.
std::string formatnode(const Limits &l, LimitsFormat f, const NodeLimit &node,
                       const std::string &queue = SGE_QUEUE);

}  // namespace speedgauge::fleet

#endif
