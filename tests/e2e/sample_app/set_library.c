/* A library of the sample application's build of several files, built once per version under
 * one file name (set_alpha, set_beta): the program reports the version it finds, so that a
 * test sees which copy the new program runs with. */
#ifdef _WIN32
#define SET_EXPORT __declspec(dllexport)
#else
#define SET_EXPORT __attribute__((visibility("default")))
#endif

SET_EXPORT const char *set_library_version(void);

SET_EXPORT const char *set_library_version(void) { return SET_LIBRARY_VERSION; }
