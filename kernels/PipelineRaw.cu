// CUDA entry kernels: the offset (half the crop origin) arrives as globalOffset, the launch's global size
// as workDimensions (appended by the program); the LUT kernels also take the LUT's size, which texture
// objects cannot report.
#include "PipelineRaw.h"

#define CUDA_WORK_ITEM(work)                                                                                \
    int2 work = make_int2(GLOBAL_ID_X, GLOBAL_ID_Y);                                                        \
    if (work.x >= workDimensions.x || work.y >= workDimensions.y)                                           \
        return;

KERNEL void ProcessBayer(PIPELINE_COMMON_PARAMS, PIPELINE_OUTPUT_PARAMS, PIPELINE_BAYER_PARAMS PIPELINE_LINEARIZE_PARAMS,
                         int2 globalOffset, int2 workDimensions)
{
    CUDA_WORK_ITEM(work)
    ProcessBayerBody(work, globalOffset, PIPELINE_COMMON_ARGS, PIPELINE_OUTPUT_ARGS, PIPELINE_BAYER_ARGS PIPELINE_LINEARIZE_ARGS);
}

KERNEL void ProcessBayerLUT(PIPELINE_COMMON_PARAMS, PIPELINE_LUT_PARAMS, PIPELINE_OUTPUT_PARAMS,
                            PIPELINE_BAYER_PARAMS PIPELINE_LINEARIZE_PARAMS, int lutSize, int2 globalOffset,
                            int2 workDimensions)
{
    CUDA_WORK_ITEM(work)
    ProcessBayerLUTBody(work, globalOffset, PIPELINE_COMMON_ARGS, logToDisplay, lutSize, PIPELINE_OUTPUT_ARGS,
                        PIPELINE_BAYER_ARGS PIPELINE_LINEARIZE_ARGS);
}

KERNEL void Process(PIPELINE_COMMON_PARAMS, PIPELINE_OUTPUT_PARAMS PIPELINE_LINEARIZE_PARAMS, int2 globalOffset,
                    int2 workDimensions)
{
    CUDA_WORK_ITEM(work)
    ProcessBody(work, globalOffset, PIPELINE_COMMON_ARGS, PIPELINE_OUTPUT_ARGS PIPELINE_LINEARIZE_ARGS);
}

KERNEL void ProcessLUT(PIPELINE_COMMON_PARAMS, PIPELINE_LUT_PARAMS, PIPELINE_OUTPUT_PARAMS PIPELINE_LINEARIZE_PARAMS,
                       int lutSize, int2 globalOffset, int2 workDimensions)
{
    CUDA_WORK_ITEM(work)
    ProcessLUTBody(work, globalOffset, PIPELINE_COMMON_ARGS, logToDisplay, lutSize, PIPELINE_OUTPUT_ARGS PIPELINE_LINEARIZE_ARGS);
}
