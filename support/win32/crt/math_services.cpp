// <math.h>: the host computes in double precision, and its domain and range errors become the guest's.
#include "support/win32/process.h"
#include "support/win32/services.h"

#include <cerrno>
#include <cmath>

namespace qz::win32 {
namespace {

template <typename... Operands>
double compute(Process& process, double (*function)(Operands...), Operands... operands)
{
    errno = 0;
    const double result = function(operands...);
    if (errno)
        set_errno(process, errno);
    return result;
}

template <double (*function)(double)>
double unary(Process& process, double x)
{
    return compute(process, function, x);
}

template <double (*function)(double, double)>
double binary(Process& process, double x, double y)
{
    return compute(process, function, x, y);
}

double scale(Process& process, double x, int32_t exponent)
{
    return compute(process, ::ldexp, x, exponent);
}

double split_exponent(Process& process, double x, Address exponent_address)
{
    int exponent;
    const double fraction = std::frexp(x, &exponent);
    process.memory.store<int32_t>(exponent_address, exponent);
    return fraction;
}

double split_fraction(Process& process, double x, Address whole_address)
{
    double whole;
    const double fraction = std::modf(x, &whole);
    process.memory.store(whole_address, whole);
    return fraction;
}

constexpr Service services[] = {
    service<unary<::acos>>("acos"),  service<unary<::asin>>("asin"),    service<unary<::atan>>("atan"),
    service<unary<::cos>>("cos"),    service<unary<::sin>>("sin"),      service<unary<::tan>>("tan"),
    service<unary<::cosh>>("cosh"),  service<unary<::sinh>>("sinh"),    service<unary<::tanh>>("tanh"),
    service<unary<::exp>>("exp"),    service<unary<::log>>("log"),      service<unary<::log10>>("log10"),
    service<unary<::sqrt>>("sqrt"),  service<unary<::ceil>>("ceil"),    service<unary<::floor>>("floor"),
    service<unary<::fabs>>("fabs"),  service<binary<::atan2>>("atan2"), service<binary<::pow>>("pow"),
    service<binary<::fmod>>("fmod"), service<scale>("ldexp"),           service<split_exponent>("frexp"),
    service<split_fraction>("modf"),
};

} // namespace

const ServiceTable math_services{Library::crt, services};

} // namespace qz::win32
