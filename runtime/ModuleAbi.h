#pragma once

// The C interface between the runtime and a code module (a shared object loaded from memory).
// A module exports one function, quenmark_module_table, that returns a table of its types and
// their public static methods, each by full name. The runtime looks types and methods up in it;
// nothing else of the module is reached by name.
//
// A module's source, in C++:
//
//     static const QuenmarkMethodEntry GameEntryMethods[] = {{"Start", &HotUpdate::GameEntry::Start}};
//     static const QuenmarkTypeEntry Types[] = {QUENMARK_TYPE("HotUpdate.GameEntry", GameEntryMethods)};
//     QUENMARK_MODULE("HotUpdate", Types)
//
// Methods take no arguments and return nothing. A C++ exception thrown by one reaches the runtime,
// which hands it to the caller of the invocation.

#include <stdint.h>

#define QUENMARK_MODULE_ABI_VERSION 1u

typedef void (*QuenmarkStaticMethod)(void);

typedef struct QuenmarkMethodEntry {
    const char* name;
    QuenmarkStaticMethod method;
} QuenmarkMethodEntry;

typedef struct QuenmarkTypeEntry {
    const char* fullName; // namespace and type name joined with dots: "HotUpdate.GameEntry"
    const QuenmarkMethodEntry* methods;
    uint32_t methodCount;
} QuenmarkTypeEntry;

typedef struct QuenmarkModuleTable {
    uint32_t abiVersion; // QUENMARK_MODULE_ABI_VERSION of the module's build
    const char* assemblyName;
    const QuenmarkTypeEntry* types;
    uint32_t typeCount;
} QuenmarkModuleTable;

#define QUENMARK_MODULE_TABLE_SYMBOL "quenmark_module_table"

#ifdef __cplusplus
extern "C" {
#endif
__attribute__((visibility("default"))) const QuenmarkModuleTable* quenmark_module_table(void);
#ifdef __cplusplus
}
#endif

#define QUENMARK_ARRAY_COUNT(array) ((uint32_t)(sizeof(array) / sizeof((array)[0])))

// A type entry from a name and an array of QuenmarkMethodEntry.
#define QUENMARK_TYPE(fullName, methodArray)                                                                 \
    { fullName, methodArray, QUENMARK_ARRAY_COUNT(methodArray) }
#define QUENMARK_TYPE_WITHOUT_METHODS(fullName)                                                              \
    { fullName, 0, 0 }

// Defines quenmark_module_table for an assembly name and an array of QuenmarkTypeEntry.
#define QUENMARK_MODULE(assemblyName, typeArray)                                                             \
    const QuenmarkModuleTable* quenmark_module_table(void) {                                                 \
        static const QuenmarkModuleTable table = {QUENMARK_MODULE_ABI_VERSION, assemblyName, typeArray,      \
                                                  QUENMARK_ARRAY_COUNT(typeArray)};                          \
        return &table;                                                                                       \
    }
