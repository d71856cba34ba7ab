/** The translation as the card draws it: plain text, line breaks kept. */
export function TranslationText({ text }: { text: string }) {
  return (
    <p data-testid="result-translation" className="text-xl leading-relaxed whitespace-pre-wrap">
      {text}
    </p>
  );
}
