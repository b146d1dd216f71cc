/*
 * Checks that stay in every build: CHECK tests one expression, the CHECK_OP family compares two
 * operands and also prints both values, and every failure goes through Fail, which reports and
 * aborts.
 */
#pragma once
// Always-on invariant checks: a broken invariant prints the expression, the
// values and where it happened, then aborts. Never compiled out.
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>

namespace CheckDetail {
// Prints the expression, the values and the location on one line, and flushes stderr first because
// abort need not flush open streams.
[[noreturn]] inline void Fail(const char* Expr, const char* File, int Line, const std::string& Values)
{
    std::fprintf(stderr, "Check failed: %s %s at %s:%d\n", Expr, Values.c_str(), File, Line);
    std::fflush(stderr);
    std::abort();
}
}

// The do-while(0) wrapper makes the macro a single statement, so it nests under an unbraced
// if/else and takes a trailing semicolon.
#define CHECK(Expr)                                                                                                    \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(Expr)) ::CheckDetail::Fail(#Expr, __FILE__, __LINE__, std::string());                                    \
    } while (0)
// Each operand is evaluated once into a const reference, so side effects run once and the printed
// values are the ones tested. Both operands need a fmt formatter. CHECK_LT(3, 2) prints "3 < 2 (3
// vs 2)".
#define CHECK_OP(A, Op, B)                                                                                             \
    do                                                                                                                 \
    {                                                                                                                  \
        const auto& CheckA_ = (A);                                                                                     \
        const auto& CheckB_ = (B);                                                                                     \
        if (!(CheckA_ Op CheckB_))                                                                                     \
            ::CheckDetail::Fail(#A " " #Op " " #B, __FILE__, __LINE__, fmt::format("({} vs {})", CheckA_, CheckB_));   \
    } while (0)
#define CHECK_EQ(A, B) CHECK_OP(A, ==, B)
#define CHECK_NE(A, B) CHECK_OP(A, !=, B)
#define CHECK_LT(A, B) CHECK_OP(A, <, B)
#define CHECK_LE(A, B) CHECK_OP(A, <=, B)
#define CHECK_GE(A, B) CHECK_OP(A, >=, B)
