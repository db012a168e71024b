#pragma once
// Automation dates: a DATE counts days from 1899-12-30 with the time of day as
// the fraction (for days before the epoch the fraction still runs forward from
// that day's midnight), valid from 100-01-01 to 9999-12-31.

#include "platform/com/variant.h"
#include "platform/win32/time.h"

#define VAR_TIMEVALUEONLY 0x00000001u
#define VAR_DATEVALUEONLY 0x00000002u

// FALSE for a field out of range (years 100..9999); wMilliseconds and
// wDayOfWeek are ignored.
INT SystemTimeToVariantTime(const SYSTEMTIME* systemTime, DOUBLE* variantTime);
// Rounded to the nearest second, with the day of the week; FALSE outside the
// valid range.
INT VariantTimeToSystemTime(DOUBLE variantTime, SYSTEMTIME* systemTime);

// Reads the user locale's short date with an optional time after white space
// (LOCALE_SSHORTDATE, LOCALE_STIMEFORMAT), or an ISO 8601 date
// "yyyy-MM-dd" with an optional time "THH:mm[:ss[.fff]]" (a space for the
// "T" too); fractions of a second are dropped. Anything else, or a field out
// of range, is DISP_E_TYPEMISMATCH; E_INVALIDARG for a null argument.
// VAR_DATEVALUEONLY drops the time, VAR_TIMEVALUEONLY the date.
HRESULT VarDateFromStr(LPCOLESTR text, LCID locale, ULONG flags, DATE* date);
// The user locale's short date and time; the date alone when the time is
// midnight, the time alone on day 0.
HRESULT VarBstrFromDate(DATE date, LCID locale, ULONG flags, BSTR* text);
