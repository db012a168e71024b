#pragma once
// The framework's exception for a resource (a window class, a GDI object)
// that could not be made.

#include "platform/mfc/object.h"

class CException : public CObject {
public:
    // Exceptions are thrown as pointers; Delete frees one.
    void Delete() { delete this; }
};

class CResourceException : public CException {
};

// Throws a new CResourceException*.
[[noreturn]] void AfxThrowResourceException();
