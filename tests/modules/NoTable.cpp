// A shared object that is not an assembly: it exports no module table.
extern "C" __attribute__((visibility("default"))) int quenmark_test_answer(void) {
    return 42;
}
