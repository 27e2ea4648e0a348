// The usage text each edition prints, as the end-to-end tests expect it
// byte for byte (the example names "Nota", the attribute list is fixed).
#pragma once

#include <string>

namespace nota {

inline const char kUsageHead[] =
    "Usage:\n"
    "NOTA <Attrib> <FromName> <ToName> <ToAddr> <Subj> < <text>\n"
    "Example:\n"
    "Nota PLK KESTRO \"Mira Holst\" 123/45 \"Poll message\" < nul\n";
inline const char kUsageTail[] =
    "Attributes:\n"
    "  P  - Private\n"
    "  C  - Crash\n"
    "  A  - FileAttach\n"
    "  K  - Kill/Sent\n"
    "  H  - Hold\n"
    "  F  - FileRequest\n"
    "  Q  - ReturnReceiptRequest\n"
    "  R  - ReturnReceiptResponse\n"
    "  D  - Direct\n"
    "  T  - TruncateFileSent\n"
    "  E  - EraseFileSent\n"
    "  U  - FPU\n";
inline const std::string kOs2Usage =
    std::string(kUsageHead) + "Use DOS stub for change setup\n" + kUsageTail;
inline const std::string kDosUsage =
    std::string(kUsageHead) + "NOTA /SETUP  to setup\n" + kUsageTail;

}  // namespace nota
