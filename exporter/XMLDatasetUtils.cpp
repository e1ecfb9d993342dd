/*
 * Maps each field type to the word written in a fielddef's datatype attribute.
 */
#include "exporter/XMLDatasetUtils.h"

namespace outwarder {

// ftString and ftWideString both give string, so a reader of the packet cannot tell them apart;
// ftUnknown gives unknown, and so does any value outside the listed enumerators, through the
// return after the switch.
const char* FieldTypeName(TFieldType type) {
    switch (type) {
        case TFieldType::ftUnknown: return "unknown";
        case TFieldType::ftString: return "string";
        case TFieldType::ftSmallint: return "smallint";
        case TFieldType::ftInteger: return "integer";
        case TFieldType::ftWord: return "word";
        case TFieldType::ftBoolean: return "boolean";
        case TFieldType::ftFloat: return "float";
        case TFieldType::ftCurrency: return "currency";
        case TFieldType::ftBCD: return "bcd";
        case TFieldType::ftDate: return "date";
        case TFieldType::ftTime: return "time";
        case TFieldType::ftDateTime: return "datetime";
        case TFieldType::ftBytes: return "bytes";
        case TFieldType::ftVarBytes: return "varbytes";
        case TFieldType::ftAutoInc: return "autoinc";
        case TFieldType::ftBlob: return "blob";
        case TFieldType::ftMemo: return "memo";
        case TFieldType::ftGraphic: return "graphic";
        case TFieldType::ftFmtMemo: return "fmtmemo";
        case TFieldType::ftParadoxOle: return "paradoxole";
        case TFieldType::ftDBaseOle: return "dbaseole";
        case TFieldType::ftTypedBinary: return "typedbinary";
        case TFieldType::ftCursor: return "cursor";
        case TFieldType::ftFixedChar: return "fixedchar";
        case TFieldType::ftWideString: return "string";
        case TFieldType::ftLargeint: return "largeint";
        case TFieldType::ftADT: return "adt";
        case TFieldType::ftArray: return "array";
        case TFieldType::ftReference: return "reference";
        case TFieldType::ftDataSet: return "dataset";
    }
    return "unknown";
}

}  // namespace outwarder
