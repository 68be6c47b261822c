// A frame that only stack probes would make safe, in code built without them: its build must
// fail (cmake/tsj.cmake).
void fill(char* buffer);

void large_frame() {
    char buffer[4096];
    fill(buffer);
}
