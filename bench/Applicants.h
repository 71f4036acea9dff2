#pragma once
// Realistic applicants for the benchmarks, written as a data file of 80-byte
// records: Cyrillic names and addresses in Windows-1251, marks 2 to 10,
// certificates with two decimals and both averages already computed. The
// same seed always gives the same file.

#include <cstdint>
#include <string>

struct ApplicantMix {
    double cityShare = 0;       // rows whose address holds kSearchCity
    double examAtLeastShare = 0;  // rows whose exam average reaches kExamThreshold
};

// The city of the City search: one address in ten lies there.
inline constexpr const char* kSearchCity = "Лида";
// The threshold of the Exam-average search (UTF-8, comma separator): about
// half of the applicants reach it.
inline constexpr const char* kExamThreshold = "6,0";

// Writes `count` records to `path`, streaming, and returns the shares the
// two searches are expected to find. Without `averagesComputed` both
// averages are 0, as in a file that Compute has not yet run over. Throws
// std::runtime_error when the file cannot be written.
ApplicantMix WriteApplicantsFile(const std::string& path, int count, bool averagesComputed = true,
                                 uint64_t seed = 20240601);
