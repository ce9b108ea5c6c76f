/* Runs to its end and says so with its exit code. */
int main(void)
{
    return 7;
}
