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
    const ClassRecord* parent;
    void* first_slots[8];
};

inline const ClassRecord* class_record(const void* class_reference)
{
    return (const ClassRecord*)class_reference - 1;
}

} // namespace qz

#endif
