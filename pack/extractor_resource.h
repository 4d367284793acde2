// The resource that carries the extractor image in both Windows programs, quorvane.exe and
// quorvane-cli.exe: type "BINARY", this id.
//
//   IDR_BINARY_EXTRACTOR BINARY "ostrel.exe"                 // in a resource script
//   qrv::LoadBinaryResource(IDR_BINARY_EXTRACTOR);           // in the program
//
// Plain #define only: windres runs this through the C preprocessor too.
#ifndef QRV_PACK_EXTRACTOR_RESOURCE_H
#define QRV_PACK_EXTRACTOR_RESOURCE_H

#define IDR_BINARY_EXTRACTOR      101

#endif
