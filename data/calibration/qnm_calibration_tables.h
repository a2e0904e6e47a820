// Calibration sets of the QNM core, generated at build time (gen_calibration.cpp). Each set is three tables
// that end in one suffix (resolution, then paper):
//   BKSTBL<suffix>[1024]  black generation: cyan, magenta, yellow kept under black, then black (256 points each)
//   CALTBL<suffix>[1024]  calibration of cyan, magenta, yellow and black (256 points each)
//   GRAYTBL<suffix>[256]  grey density to black
#pragma once

#define NI_QNM_CALIBRATION_SET(suffix)                \
    extern const unsigned short BKSTBL##suffix[1024]; \
    extern const unsigned short CALTBL##suffix[1024]; \
    extern const unsigned short GRAYTBL##suffix[256];

// Every QNM build
NI_QNM_CALIBRATION_SET(300PLAIN)
NI_QNM_CALIBRATION_SET(600PLAIN)
NI_QNM_CALIBRATION_SET(1200PLAIN)
NI_QNM_CALIBRATION_SET(300INKJETA)
NI_QNM_CALIBRATION_SET(600GLOSSYA)
NI_QNM_CALIBRATION_SET(600GLOSSY3)
NI_QNM_CALIBRATION_SET(1200GLOSSY3)
NI_QNM_CALIBRATION_SET(600OHP)
NI_QNM_CALIBRATION_SET(1200OHP)
// printmod-qnmini
NI_QNM_CALIBRATION_SET(600INKJETD)
NI_QNM_CALIBRATION_SET(1200INKJETD)
NI_QNM_CALIBRATION_SET(1200GLOSSYD)
// printmod-qnmini-jp
NI_QNM_CALIBRATION_SET(600INKJETC)
NI_QNM_CALIBRATION_SET(1200INKJETC)
NI_QNM_CALIBRATION_SET(1200GLOSSYC)
// printmod-qnm-jp, printmod-qnmat-jp
NI_QNM_CALIBRATION_SET(600INKJETB)
NI_QNM_CALIBRATION_SET(1200INKJETB)
NI_QNM_CALIBRATION_SET(1200GLOSSYB)
// printmod-qnm, printmod-qnmat
NI_QNM_CALIBRATION_SET(300INKJET)
NI_QNM_CALIBRATION_SET(600INKJET)
NI_QNM_CALIBRATION_SET(1200INKJET)
NI_QNM_CALIBRATION_SET(600GLOSSY)
NI_QNM_CALIBRATION_SET(1200GLOSSY)

#undef NI_QNM_CALIBRATION_SET
