/* Mathematical functions. */
#ifndef __MATH_H
#define __MATH_H

#include <_defs.h>

__BEGIN_C
double __CALL acos(double);
double __CALL asin(double);
double __CALL atan(double);
double __CALL cos(double);
double __CALL sin(double);
double __CALL tan(double);
double __CALL cosh(double);
double __CALL sinh(double);
double __CALL tanh(double);
double __CALL exp(double);
double __CALL log(double);
double __CALL log10(double);
double __CALL sqrt(double);
double __CALL ceil(double);
double __CALL floor(double);
double __CALL fabs(double);
double __CALL atan2(double, double);
double __CALL pow(double, double);
double __CALL fmod(double, double);
double __CALL frexp(double, int *);
double __CALL ldexp(double, int);
double __CALL modf(double, double *);

extern const double __CALL __infinity;
__END_C

#define HUGE_VAL __infinity

#endif
