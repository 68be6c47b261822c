/* A new build whose import of sample_missing.dll the loader cannot satisfy, so it never runs
 * a line of its own: under Wine the process ends with STATUS_DLL_NOT_FOUND, on Windows it
 * waits behind the system's error box. */
__declspec(dllimport) int sample_missing_function(void);

int main(void) { return sample_missing_function(); }
