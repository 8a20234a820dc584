/* macOS's <math.h>, declared for the headers of the C++ library, which
 * overload each of its functions for float and long double and so name them
 * all; speedgauge_mac itself calls ceil only, and a function that is never
 * called is never imported.
 *
 * ABI facts relied on: float_t and double_t are float and double (no
 * excess precision on x86_64 or arm64), and the classes of fpclassify are
 * FP_NAN 1, FP_INFINITE 2, FP_ZERO 3, FP_NORMAL 4 and FP_SUBNORMAL 5. */
#ifndef SPEEDGAUGE_MACOS_MATH_H
#define SPEEDGAUGE_MACOS_MATH_H

#ifdef __cplusplus
extern "C" {
#endif

typedef float float_t;
typedef double double_t;

#define HUGE_VAL __builtin_huge_val()
#define HUGE_VALF __builtin_huge_valf()
#define HUGE_VALL __builtin_huge_vall()
#define INFINITY __builtin_inff()
#define NAN __builtin_nanf("")

#define FP_NAN 1
#define FP_INFINITE 2
#define FP_ZERO 3
#define FP_NORMAL 4
#define FP_SUBNORMAL 5

/* The C library's classification macros; those of the C++ library replace
 * them with overloaded functions. */
#define fpclassify(x) __builtin_fpclassify(FP_NAN, FP_INFINITE, FP_NORMAL, FP_SUBNORMAL, FP_ZERO, x)
#define isfinite(x) __builtin_isfinite(x)
#define isinf(x) __builtin_isinf(x)
#define isnan(x) __builtin_isnan(x)
#define isnormal(x) __builtin_isnormal(x)
#define signbit(x) __builtin_signbit(x)
#define isgreater(x, y) __builtin_isgreater(x, y)
#define isgreaterequal(x, y) __builtin_isgreaterequal(x, y)
#define isless(x, y) __builtin_isless(x, y)
#define islessequal(x, y) __builtin_islessequal(x, y)
#define islessgreater(x, y) __builtin_islessgreater(x, y)
#define isunordered(x, y) __builtin_isunordered(x, y)

/* Each name is declared for double, float (suffix f) and long double (l). */
#define SPEEDGAUGE_MATH_X(name)                                                                 \
    double name(double);                                                                       \
    float name##f(float);                                                                      \
    long double name##l(long double);
#define SPEEDGAUGE_MATH_XX(name)                                                                \
    double name(double, double);                                                               \
    float name##f(float, float);                                                               \
    long double name##l(long double, long double);
#define SPEEDGAUGE_MATH_XA(name, arg)                                                           \
    double name(double, arg);                                                                  \
    float name##f(float, arg);                                                                 \
    long double name##l(long double, arg);
#define SPEEDGAUGE_MATH_TO(result, name)                                                        \
    result name(double);                                                                       \
    result name##f(float);                                                                     \
    result name##l(long double);

SPEEDGAUGE_MATH_X(acos)
SPEEDGAUGE_MATH_X(acosh)
SPEEDGAUGE_MATH_X(asin)
SPEEDGAUGE_MATH_X(asinh)
SPEEDGAUGE_MATH_X(atan)
SPEEDGAUGE_MATH_X(atanh)
SPEEDGAUGE_MATH_X(cbrt)
SPEEDGAUGE_MATH_X(ceil)
SPEEDGAUGE_MATH_X(cos)
SPEEDGAUGE_MATH_X(cosh)
SPEEDGAUGE_MATH_X(erf)
SPEEDGAUGE_MATH_X(erfc)
SPEEDGAUGE_MATH_X(exp)
SPEEDGAUGE_MATH_X(exp2)
SPEEDGAUGE_MATH_X(expm1)
SPEEDGAUGE_MATH_X(fabs)
SPEEDGAUGE_MATH_X(floor)
SPEEDGAUGE_MATH_X(lgamma)
SPEEDGAUGE_MATH_X(log)
SPEEDGAUGE_MATH_X(log10)
SPEEDGAUGE_MATH_X(log1p)
SPEEDGAUGE_MATH_X(log2)
SPEEDGAUGE_MATH_X(logb)
SPEEDGAUGE_MATH_X(nearbyint)
SPEEDGAUGE_MATH_X(rint)
SPEEDGAUGE_MATH_X(round)
SPEEDGAUGE_MATH_X(sin)
SPEEDGAUGE_MATH_X(sinh)
SPEEDGAUGE_MATH_X(sqrt)
SPEEDGAUGE_MATH_X(tan)
SPEEDGAUGE_MATH_X(tanh)
SPEEDGAUGE_MATH_X(tgamma)
SPEEDGAUGE_MATH_X(trunc)
SPEEDGAUGE_MATH_XX(atan2)
SPEEDGAUGE_MATH_XX(copysign)
SPEEDGAUGE_MATH_XX(fdim)
SPEEDGAUGE_MATH_XX(fmax)
SPEEDGAUGE_MATH_XX(fmin)
SPEEDGAUGE_MATH_XX(fmod)
SPEEDGAUGE_MATH_XX(hypot)
SPEEDGAUGE_MATH_XX(nextafter)
SPEEDGAUGE_MATH_XX(pow)
SPEEDGAUGE_MATH_XX(remainder)
SPEEDGAUGE_MATH_XA(frexp, int *)
SPEEDGAUGE_MATH_XA(ldexp, int)
SPEEDGAUGE_MATH_XA(nexttoward, long double)
SPEEDGAUGE_MATH_XA(scalbln, long)
SPEEDGAUGE_MATH_XA(scalbn, int)
SPEEDGAUGE_MATH_TO(int, ilogb)
SPEEDGAUGE_MATH_TO(long, lrint)
SPEEDGAUGE_MATH_TO(long, lround)
SPEEDGAUGE_MATH_TO(long long, llrint)
SPEEDGAUGE_MATH_TO(long long, llround)

double fma(double, double, double);
float fmaf(float, float, float);
long double fmal(long double, long double, long double);
double modf(double, double *);
float modff(float, float *);
long double modfl(long double, long double *);
double remquo(double, double, int *);
float remquof(float, float, int *);
long double remquol(long double, long double, int *);

#undef SPEEDGAUGE_MATH_X
#undef SPEEDGAUGE_MATH_XX
#undef SPEEDGAUGE_MATH_XA
#undef SPEEDGAUGE_MATH_TO

#ifdef __cplusplus
}
#endif

#endif
