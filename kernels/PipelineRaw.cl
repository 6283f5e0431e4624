// OpenCL entry kernels: the work item's offset is the global work offset (half the crop origin).
#include "PipelineRaw.h"

KERNEL void ProcessBayer(PIPELINE_COMMON_PARAMS, PIPELINE_OUTPUT_PARAMS, PIPELINE_BAYER_PARAMS PIPELINE_LINEARIZE_PARAMS)
{
    int2 offset = make_int2(GLOBAL_ID_OFFSET_X, GLOBAL_ID_OFFSET_Y);
    int2 work = make_int2(GLOBAL_ID_X, GLOBAL_ID_Y) - offset;
    ProcessBayerBody(work, offset, PIPELINE_COMMON_ARGS, PIPELINE_OUTPUT_ARGS, PIPELINE_BAYER_ARGS PIPELINE_LINEARIZE_ARGS);
}

KERNEL void ProcessBayerLUT(PIPELINE_COMMON_PARAMS, PIPELINE_LUT_PARAMS, PIPELINE_OUTPUT_PARAMS,
                            PIPELINE_BAYER_PARAMS PIPELINE_LINEARIZE_PARAMS)
{
    int2 offset = make_int2(GLOBAL_ID_OFFSET_X, GLOBAL_ID_OFFSET_Y);
    int2 work = make_int2(GLOBAL_ID_X, GLOBAL_ID_Y) - offset;
    ProcessBayerLUTBody(work, offset, PIPELINE_COMMON_ARGS, logToDisplay, get_image_width(logToDisplay),
                        PIPELINE_OUTPUT_ARGS, PIPELINE_BAYER_ARGS PIPELINE_LINEARIZE_ARGS);
}

KERNEL void Process(PIPELINE_COMMON_PARAMS, PIPELINE_OUTPUT_PARAMS PIPELINE_LINEARIZE_PARAMS)
{
    int2 offset = make_int2(GLOBAL_ID_OFFSET_X, GLOBAL_ID_OFFSET_Y);
    int2 work = make_int2(GLOBAL_ID_X, GLOBAL_ID_Y) - offset;
    ProcessBody(work, offset, PIPELINE_COMMON_ARGS, PIPELINE_OUTPUT_ARGS PIPELINE_LINEARIZE_ARGS);
}

KERNEL void ProcessLUT(PIPELINE_COMMON_PARAMS, PIPELINE_LUT_PARAMS, PIPELINE_OUTPUT_PARAMS PIPELINE_LINEARIZE_PARAMS)
{
    int2 offset = make_int2(GLOBAL_ID_OFFSET_X, GLOBAL_ID_OFFSET_Y);
    int2 work = make_int2(GLOBAL_ID_X, GLOBAL_ID_Y) - offset;
    ProcessLUTBody(work, offset, PIPELINE_COMMON_ARGS, logToDisplay, get_image_width(logToDisplay),
                   PIPELINE_OUTPUT_ARGS PIPELINE_LINEARIZE_ARGS);
}
