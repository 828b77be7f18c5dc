// Qt Test's waits on a condition (QTRY_VERIFY, QTRY_COMPARE...) give up
// after 5 s unless told otherwise: short for a job, a process or a bus on a
// busy machine or under the sanitizers. Every window test program takes
// this header with <QtTest> (its precompiled header), so that these waits,
// which end as soon as their condition holds, give up only at a hang.
#pragma once

#include <QtTest>

#include "TestSupport.h"

#undef QTRY_VERIFY
#undef QTRY_VERIFY2
#undef QTRY_COMPARE
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, TestSupport::HangMs)
#define QTRY_VERIFY2(expr, messageExpression) QTRY_VERIFY2_WITH_TIMEOUT(expr, messageExpression, TestSupport::HangMs)
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, TestSupport::HangMs)
