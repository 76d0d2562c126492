# Writes the schema and the demo seed as C++ raw strings.
file(READ ${SCHEMA} schema)
file(READ ${SEED} seed)
file(WRITE ${OUT}.tmp
  "// Generated from schema.sql and demo/seed.sql.\n#pragma once\n"
  "namespace olvar::site {\n"
  "inline const char* const kSchemaSql = R\"SQL(${schema})SQL\";\n"
  "inline const char* const kDemoSeedSql = R\"SQL(${seed})SQL\";\n"
  "}\n")
file(RENAME ${OUT}.tmp ${OUT})
