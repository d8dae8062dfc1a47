/* Test stand-in for a MATLAB-style host with the 32-bit index interface (the
 * "_700" entry points). Written from what the plumeGrid gateway needs; it is
 * not any host's header. The module includes it as "mex.h" and links against
 * libmatlab_standin, which implements it. */
#ifndef PLUMEGRID_STANDIN_MEX_H
#define PLUMEGRID_STANDIN_MEX_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mxArray_tag mxArray;
typedef int mwSize;
typedef int mwIndex;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

typedef enum {
    mxUNKNOWN_CLASS = 0,
    mxCELL_CLASS,
    mxSTRUCT_CLASS,
    mxLOGICAL_CLASS,
    mxCHAR_CLASS,
    mxVOID_CLASS,
    mxDOUBLE_CLASS,
    mxSINGLE_CLASS,
    mxINT8_CLASS,
    mxUINT8_CLASS,
    mxINT16_CLASS,
    mxUINT16_CLASS,
    mxINT32_CLASS,
    mxUINT32_CLASS,
    mxINT64_CLASS,
    mxUINT64_CLASS,
    mxFUNCTION_CLASS
} mxClassID;

#define STANDIN_API __attribute__((visibility("default")))

STANDIN_API double* mxGetPr(const mxArray* a);
STANDIN_API void* mxGetData(const mxArray* a);
/* The first element as a double; of a sparse array, its first stored value. */
STANDIN_API double mxGetScalar(const mxArray* a);
STANDIN_API mxClassID mxGetClassID(const mxArray* a);
/* A character array's characters, column by column, and a terminating zero:
   0, or 1 when it is not a character array or does not fit buflen - 1. */
STANDIN_API int mxGetString(const mxArray* a, char* buf, size_t buflen);
STANDIN_API size_t mxGetNumberOfElements(const mxArray* a);
STANDIN_API size_t mxGetM(const mxArray* a);
/* The product of every dimension after the first. */
STANDIN_API size_t mxGetN(const mxArray* a);
STANDIN_API int mxGetNumberOfDimensions_700(const mxArray* a);
STANDIN_API mxArray* mxCreateDoubleMatrix_700(int m, int n, mxComplexity flag);
STANDIN_API mxArray* mxCreateSparse_700(int m, int n, int nzmax, mxComplexity flag);
STANDIN_API int* mxGetIr_700(const mxArray* a);
STANDIN_API int* mxGetJc_700(const mxArray* a);
STANDIN_API mxArray* mxCreateUninitNumericMatrix_700(int m, int n, mxClassID classId,
                                                     mxComplexity flag);

/* Module memory: uninitialised (mxMalloc) or zeroed (mxCalloc). Memory still
 * the module's when the call ends is freed by the host. mxSetPr, mxSetIr and
 * mxSetJc give such memory to an array, which holds it from then on; they do
 * not free the array's old data, which become the module's. */
STANDIN_API void* mxMalloc(size_t bytes);
STANDIN_API void* mxCalloc(size_t count, size_t size);
STANDIN_API void mxFree(void* p);
STANDIN_API void mxSetPr(mxArray* a, double* p);
STANDIN_API void mxSetIr_700(mxArray* a, int* p);
STANDIN_API void mxSetJc_700(mxArray* a, int* p);
STANDIN_API void mxSetN_700(mxArray* a, int n);
STANDIN_API void mxSetNzmax_700(mxArray* a, int nzmax);

STANDIN_API int mxIsDouble(const mxArray* a);
STANDIN_API int mxIsComplex(const mxArray* a);
STANDIN_API int mxIsSparse(const mxArray* a);
STANDIN_API int mxIsNumeric(const mxArray* a);
STANDIN_API int mxIsLogical(const mxArray* a);
STANDIN_API int mxIsEmpty(const mxArray* a);

/* Neither returns: control goes back to the host's caller. */
STANDIN_API void mexErrMsgTxt(const char* message);
STANDIN_API void mexErrMsgIdAndTxt(const char* id, const char* format, ...);

/* The module's entry point, as the host looks it up. */
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

/* The plain names map to the 32-bit index variants, as a host's own header
 * does when the 32-bit interface is chosen. */
#define mxCreateDoubleMatrix mxCreateDoubleMatrix_700
#define mxCreateSparse mxCreateSparse_700
#define mxGetIr mxGetIr_700
#define mxGetJc mxGetJc_700
#define mxCreateUninitNumericMatrix mxCreateUninitNumericMatrix_700
#define mxSetIr mxSetIr_700
#define mxSetJc mxSetJc_700
#define mxSetN mxSetN_700
#define mxSetNzmax mxSetNzmax_700
#define mxGetNumberOfDimensions mxGetNumberOfDimensions_700

#ifdef __cplusplus
}
#endif

#endif
