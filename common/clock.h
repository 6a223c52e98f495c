// The seed of the random draws: every run's first text is drawn with the
// number in GABBLOR_SEED as the seed when it is set, and with the clock's
// whole seconds otherwise. Later texts (regenerations for a line minimum)
// continue the same sequence.
#pragma once

// Reads GABBLOR_SEED once, before anything is read. False, with *bad set to
// the value, when it is set but is not a whole number from 0 to 4294967295
// (digits only: no sign, no blank, not empty).
bool ReadSeedVariable(const char** bad);

// Seeds rand() with GABBLOR_SEED's number when ReadSeedVariable found one,
// otherwise with the clock's current whole seconds.
void SeedDraws();
