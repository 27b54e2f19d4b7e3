// kelvara_zip_bench FILE OUT.zip: packs FILE into OUT.zip with AddFileToZip and prints one line of figures.
#include "ZipPacker.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: kelvara_zip_bench FILE OUT.zip\n";
        return 2;
    }
    // The figure covers the whole packing. A TZipError ends the run with its message and exit code
    // 1.
    auto Start = std::chrono::steady_clock::now();
    try {
        Kelvara::AddFileToZip(argv[2], argv[1]);
    } catch (const Kelvara::TZipError& Error) {
        std::cerr << Error.what() << '\n';
        return 1;
    }
    std::chrono::duration<double> Elapsed = std::chrono::steady_clock::now() - Start;
    struct rusage Usage {};
    // ru_maxrss is the process's peak resident set size, which Linux reports in kibibytes, hence
    // the peak_rss_kib label.
    getrusage(RUSAGE_SELF, &Usage);
    // Both sizes are read after packing, from the files on disk.
    std::printf("seconds=%.3f input_bytes=%ju zip_bytes=%ju peak_rss_kib=%ld\n", Elapsed.count(),
                static_cast<uintmax_t>(std::filesystem::file_size(argv[1])),
                static_cast<uintmax_t>(std::filesystem::file_size(argv[2])), Usage.ru_maxrss);
    return 0;
}
