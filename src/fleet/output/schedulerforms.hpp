// The limits as the schedulers that scale a limit themselves read them:
// what an administrator adds to or changes in their configuration, never a
// whole section a cluster already has, with where each line goes, what
// re-reads it and what the scheduler then enforces on each node. Each form
// is of every node, or of one (only), for configuration management that
// writes one file a node.
#ifndef SPEEDGAUGE_FLEET_OUTPUT_SCHEDULERFORMS_HPP
#define SPEEDGAUGE_FLEET_OUTPUT_SCHEDULERFORMS_HPP

#include <string>
#include <vector>

#include "fleet/summary/limits.hpp"

namespace speedgauge::fleet {

// lsfform: the host models for lsf.shared's HostModel section, each host's
// model for its row of lsf.cluster's Host section, the normalisation host,
// the queue's CPU limit in minutes with what it gives on each host, and the
// commands that re-read them.
std::string lsfform(const Limits &l, const NodeLimit *only);

// pbsform: each node's $cputmult and $wallmult for its own MoM
// configuration, and the job's limit as stated on the reference.
std::string pbsform(const Limits &l, const NodeLimit *only);

// condorform: each node's startd attributes for its own local
// configuration; of every node, the job policy that reads them too.
std::string condorform(const Limits &l, const NodeLimit *only);

// sgeform: for a queue, the host-specific h_cpu of each host, as qconf
// commands and as the queue configuration's line; s_cpu said beside it.
std::string sgeform(const Limits &l, const NodeLimit *only, const std::string &queue);

// Shared with the other forms of the limits.

// hashed is lines as configuration comments, each shown visible, so that no
// name read can start a line of its own.
std::string hashed(const std::vector<std::string> &lines);

// uncertaintytext is the uncertainty of a node's figure: "+-1.4 % (model
// range)", or "unknown".
std::string uncertaintytext(const NodeLimit &n);

// factortext is a node's factor with FACTOR_DECIMALS decimals.
std::string factortext(const NodeLimit &n);

// statedseconds is the limit on the figure of factor 1: the reference's,
// else the allowance of that figure.
double statedseconds(const Limits &l);

}  // namespace speedgauge::fleet

#endif
