// The command line links ICU's archives but not its data archive (31 MB): the data stays in the system's
// shared library, mapped and shared with every other ICU program, and is handed to ICU before anything
// runs. ICU's archives name the data by one symbol, which is defined here and never read: ICU looks in the
// data it was handed first and finds everything there. (Linked against the shared data library instead,
// the executable would copy all of it at every start.)
#include <dlfcn.h>

#include <cstdio>
#include <string_view>

#include <unicode/udata.h>
#include <unicode/utypes.h>
#include <unicode/uvernum.h>

#define QUORVEL_STRING(x) #x
#define QUORVEL_EXPANDED_STRING(x) QUORVEL_STRING(x)

// Aligned and all zero: not a valid data header, so ICU would refuse it should it ever be asked to read it.
// (Declared extern "C" on its own, so that the constant has external linkage.)
extern "C" alignas(16) const unsigned char U_ICUDATA_ENTRY_POINT[64] = {};

namespace {

// The usage text is all `quorvel -h`, `--help` and `help` print, and it needs nothing of ICU: so the data
// library is not even mapped for them (glibc hands the executable's initialisers its arguments).
bool prints_usage_only(int argc, char** argv) {
  if (argc != 2 || argv == nullptr || argv[1] == nullptr) return false;
  const std::string_view arg = argv[1];
  return arg == "-h" || arg == "--help" || arg == "help";
}

// Before the executable's other initialisers, none of which may use ICU before this.
[[gnu::constructor(101)]] void hand_icu_the_system_data(int argc, char** argv, char** /*environment*/) {
  if (prints_usage_only(argc, argv)) return;
  constexpr const char* kLibrary = "libicudata.so." U_ICU_VERSION_SHORT;
  void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  const void* data = library ? dlsym(library, QUORVEL_EXPANDED_STRING(U_ICUDATA_ENTRY_POINT)) : nullptr;
  UErrorCode status = U_ZERO_ERROR;
  if (data) udata_setCommonData(data, &status);
  if (!data || U_FAILURE(status))
    std::fprintf(stderr, "quorvel: ICU's data (%s) could not be loaded: %s\n", kLibrary,
                 data ? u_errorName(status) : dlerror());
}

}  // namespace
