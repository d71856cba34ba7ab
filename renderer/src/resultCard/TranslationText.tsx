/**
 * The translation as the card draws it without insights: plain text, line breaks kept, in the weight the marked
 * text has, so the text does not move when the first insight arrives.
 */
export function TranslationText({ text }: { text: string }) {
  return (
    <p data-testid="result-translation" className="text-xl leading-relaxed font-semibold whitespace-pre-wrap wrap-anywhere">
      {text}
    </p>
  );
}
