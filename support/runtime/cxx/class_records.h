// The class record of a Pascal-family class. Objects and class references point behind its header, into the slots.
#ifndef QZ_RUNTIME_CLASS_RECORDS_H
#define QZ_RUNTIME_CLASS_RECORDS_H

namespace qz {

struct InterfaceEntry {
    char identifier[16];
    void* slots;
    unsigned offset;
};

struct InterfaceTable {
    unsigned count;
    InterfaceEntry entries[1];
};

struct ClassRecord {
    void* reference;
    const InterfaceTable* interfaces;
    void* automation_table;
    void* unused;
    void* type_information;
    void* field_table;
    void* method_table;
    const short* dynamic_table; // a count, the methods' indices, their addresses
    const unsigned char* name;  // after its length
    unsigned instance_size;
    void* const* parent; // a cell that holds the reference to the parent class, which may be in a DLL
    void* first_slots[8];
};

inline const ClassRecord* class_record(const void* class_reference)
{
    return (const ClassRecord*)class_reference - 1;
}

inline const ClassRecord* parent_of(const ClassRecord* record)
{
    return record->parent ? class_record(*record->parent) : 0;
}

} // namespace qz

#endif
