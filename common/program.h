// The program's name, as its messages and reports begin: each program
// defines it once, beside its chain order ("gabblor1" or "gabblor2").
#pragma once

extern const char kProgramName[];
