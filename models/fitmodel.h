/* fitmodel.h -- the contract between the fitting program and a model
 * plug-in.  Plain C; the fitting program and the plug-ins are built
 * separately and read the record through this one declaration.
 *
 * A plug-in exports exactly:
 *   MODEL_record *initialize_model(void);   new record, owned by the caller
 *   void signal_model(...) or noise_model(...), of type model_eval_fn
 *   void *ZQP_forced_loads(int index);      image-library table, 0..4
 */
#ifndef KOVA_FITMODEL_H
#define KOVA_FITMODEL_H

#ifdef __cplusplus
extern "C" {
#endif

#define MODEL_LABEL_LEN 80
#define MODEL_MAX_PARAMS 100

#define MODEL_KIND_NOISE 0
#define MODEL_KIND_SIGNAL 1

/* Evaluate a model at n_points time points.
 *   param_values  in   param_count values, in the order of param_labels
 *   n_points      in   number of points; 0 or less: write nothing
 *   time_rows     in   n_points rows; column 1 is the time in seconds,
 *                      column 2 an extra regressor (Linear+Ort only)
 *   out_values    out  n_points values, entry i for row i            */
typedef void model_eval_fn(float *param_values, int n_points, float **time_rows, float *out_values);

typedef struct MODEL_record {
  char model_label[MODEL_LABEL_LEN];
  int model_kind;
  int param_count;
  char param_labels[MODEL_MAX_PARAMS][MODEL_LABEL_LEN];
  float lower_bounds[MODEL_MAX_PARAMS];
  float upper_bounds[MODEL_MAX_PARAMS];
  model_eval_fn *evaluate;
} MODEL_record;

typedef MODEL_record *model_init_fn(void);

#ifdef __cplusplus
}
#endif
#endif
