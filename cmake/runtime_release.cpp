// Linked into every model library that carries its own copy of the C++ runtime. That copy sets
// up an emergency buffer for exceptions when the library is loaded and never gives it back; a
// host that loads and unloads a model for each run would lose it every time. The runtime's own
// release routine frees it when the library is unloaded (or the process ends), after the
// library's other destructors have run.
namespace __gnu_cxx {
void __freeres() noexcept;
}

namespace {

// Priority 101: destructors run in falling priority order, so this one runs last of the library's.
__attribute__((destructor(101))) void release_runtime() { __gnu_cxx::__freeres(); }

}  // namespace
