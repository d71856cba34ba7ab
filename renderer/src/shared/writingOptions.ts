// The writing tones and output formats offered for reformulated text; their labels and descriptions are the
// dictionary's "tone.<tone>" / "tone.<tone>_desc" and "format.<format>" / "format.<format>_desc".

export const WRITING_TONES = ["standard", "professional", "casual", "medical", "legal", "academic", "journalistic"] as const;

export const OUTPUT_FORMATS = ["paragraph", "email", "bullet_points", "summary", "short_message"] as const;
