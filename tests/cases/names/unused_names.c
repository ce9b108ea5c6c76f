/* options: -w */
/* mode: compile */
void f(int parameter)
{
    int untouched;
label:;
} /* warning: W8057 Parameter 'parameter' */ /* warning: W8080 'untouched' */ /* warning: W8080 'label' */

#pragma argsused
void g(int parameter) {}
