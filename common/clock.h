// The clock, as the random draws see it: every run's first text is drawn
// with the clock's whole seconds as the seed.
#pragma once

// Seeds rand() with the clock's current whole seconds.
void SeedFromClock();
