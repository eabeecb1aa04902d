#pragma once

#include <string>

// Info-ZIP's unzip: an archive reader independent of the program's, run as the system runs programs
// (under Wine, the host's own unzip).

// 0 when `unzip -tqq` finds every entry of `archive` sound; its failure otherwise.
int UnzipTest(const std::string& archive);

// `entry` of `archive`, as `unzip -p` writes it out.
std::string Unzipped(const std::string& archive, const std::string& entry);
