/* Loaded by the library loader's tests. */
int qal_test_lib_answer(void)
{
    return 42;
}
