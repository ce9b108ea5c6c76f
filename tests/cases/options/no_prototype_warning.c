/* With -wnod and without the warning about calls without a prototype, an undeclared function is named. */
/* options: -w-pro -wnod */
/* mode: compile */
int calls(void) { return undeclared(1); } /* warning: W8045 No declaration for function 'undeclared' */
