#pragma once
// What a running program and its child processes have done with the processor so far, for the
// message of a test that waited in vain: a program that used little processor time while the
// machine was loaded was starved, one that used none on an idle machine is stuck.
#include "support/process.h"

#include <string>

namespace tsl::test {

/// One line per process, the program `pid` first and then each of its children: its name, the
/// processor time it used and how long it has run ("WebKitWebProcess: 0.8 s of processor time
/// in 31.2 s"), then the machine's load average. A process that is gone is left out.
std::string cpu_use_report(int pid);

/// The program's standard output and error so far, then cpu_use_report: the message of a failed
/// assertion about it.
std::string logs_of(const RunningProcess& app);

}  // namespace tsl::test
