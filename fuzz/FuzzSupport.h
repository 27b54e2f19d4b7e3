#pragma once

// Shared by the libFuzzer targets: a broken property ends the run as a crash, with the reason on standard error.

#include <cstdio>
#include <cstdlib>

#define KELVARA_FUZZ_CHECK(Condition)                                                                                  \
    do {                                                                                                               \
        if (!(Condition)) {                                                                                            \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #Condition);                      \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)
