// Stand-ins for the parts of the C++ runtime that only its error paths reach, linked into
// tolvan_sj.exe alone. The product throws nothing and catches nothing, so a library error
// (an allocation or length failure) can only end the process; libstdc++'s own versions would
// bring the exception machinery and the verbose terminate handler's demangler, over half of
// a static build. The program's entry point is here too, in place of the C runtime's
// start-up. Test programs keep the real ones.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

namespace {

// Exit code 0, as on every other path of a run (out of memory is handled before this, by the
// new handler that finishes the run).
[[noreturn]] void end_on_library_error() { ExitProcess(0); }

}  // namespace

namespace __gnu_cxx {
void __verbose_terminate_handler() { end_on_library_error(); }
}  // namespace __gnu_cxx

namespace std {
void __throw_bad_alloc() { end_on_library_error(); }
void __throw_bad_array_new_length() { end_on_library_error(); }
void(__throw_length_error)(const char*) { end_on_library_error(); }
void(__throw_logic_error)(const char*) { end_on_library_error(); }
void(__throw_out_of_range)(const char*) { end_on_library_error(); }
void(__throw_out_of_range_fmt)(const char*, ...) { end_on_library_error(); }
void(__throw_invalid_argument)(const char*) { end_on_library_error(); }
void __throw_bad_function_call() { end_on_library_error(); }
}  // namespace std

// The new handler's keeper and std::nothrow, which libstdc++ defines in one file built with
// unwind tables, the last that would be left in the program.
namespace {
std::atomic<std::new_handler> g_new_handler{nullptr};
}  // namespace

namespace std {
new_handler set_new_handler(new_handler handler) noexcept {
    return g_new_handler.exchange(handler);
}
new_handler get_new_handler() noexcept { return g_new_handler.load(); }
const nothrow_t nothrow{};
}  // namespace std

// The allocation functions on malloc: libstdc++'s own throw std::bad_alloc, which brings in the
// unwinder. Exhaustion calls the new handler, which finishes the run with exit code 0.
namespace {

void* allocate(std::size_t size) {
    if (size == 0) size = 1;
    for (;;) {
        if (void* p = std::malloc(size)) return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler) end_on_library_error();
        handler();
    }
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size ? size : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

// std::string instantiated here, without exceptions: otherwise the linker takes libstdc++'s
// own instantiation, built with them, and the unwinder with it.
template class std::basic_string<char>;

// The C runtime's start-up parses arguments, sets up thread-local storage, applies
// pseudo-relocations to imported data and prepares the exit machinery; the program takes no
// arguments, declares nothing thread-local, imports no data (the link refuses any that would
// need relocating) and ends only through ExitProcess. Constructors of static objects still
// run, last listed first, as the runtime runs them.
extern "C" void (*__CTOR_LIST__[])();

extern "C" [[noreturn]] __attribute__((force_align_arg_pointer)) void tsj_start() {
    std::size_t count = 0;
    while (__CTOR_LIST__[count + 1]) ++count;
    for (std::size_t i = count; i > 0; --i) __CTOR_LIST__[i]();
    char no_arguments[] = "";
    ExitProcess(static_cast<UINT>(
        WinMain(GetModuleHandleA(nullptr), nullptr, no_arguments, SW_SHOWDEFAULT)));
}

// What the compiler registers for the destructors of static objects: they would run only after
// a return from the entry point, and there is none.
extern "C" int atexit(void (*)()) { return 0; }
